#include "diff/match_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace kolvane::diff {
namespace {

struct IndexBlock {
    explicit IndexBlock(u32 bytes) : Storage(bytes / 8 + 1) {
        Index.Block = reinterpret_cast<u8*>(Storage.data());
        Index.BlockBytes = bytes;
        ClearMatchIndex(Index);
    }
    std::vector<u64> Storage;
    MatchIndex Index;
};

std::vector<u32> Occurrences(const MatchIndex& index, u64 key) {
    MatchCandidates found;
    if (!LookupMatchIndex(index, key, found)) {
        return {};
    }
    std::vector<u32> all{found.FirstOccurrence};
    for (u32 cell = found.FirstCell; cell != NoCell;) {
        const ChainStep step = ChainAt(index, cell);
        all.push_back(step.Occurrence);
        cell = step.Next;
    }
    return all;
}

// A model of what the index must remember: each key's first 43 occurrences, in order.
TEST(MatchIndex, KeepsTheFirstOccurrencesOfEveryKeyAgainstAModel) {
    IndexBlock block(4 * MiB);
    std::map<u64, std::vector<u32>> model;
    std::mt19937 random(7);
    for (u32 i = 0; i < 60000; ++i) {
        // Few distinct keys, so that chains fill up, and many splits at every level.
        const u64 key = (u64{random() % 5000} << 32) | (random() % 3);
        ASSERT_TRUE(InsertMatchIndex(block.Index, key, i));
        auto& expected = model[key];
        if (expected.size() < 1 + MaxChainCells) {
            expected.push_back(i);
        }
    }
    EXPECT_GT(block.Index.Depth, 3u);
    for (const auto& [key, expected] : model) {
        ASSERT_EQ(Occurrences(block.Index, key), expected) << key;
    }
    EXPECT_TRUE(Occurrences(block.Index, u64{6000} << 32).empty());
}

// Inserts after a prefetch reuse its walks while they hold. With keys of a few leading values,
// so that walks share nodes at every level, and prefetched guesses that are partly wrong, the
// tree must come out exactly as without any prefetch: the same pool, depth and answers.
TEST(MatchIndex, PrefetchedWalksChangeNothing) {
    IndexBlock plain(2 * MiB);
    IndexBlock walked(2 * MiB);
    std::mt19937 random(5);
    std::vector<u64> keys(40000);
    for (u64& key : keys) {
        key = u64{random() % 64} << 32 | random() % 4000;
    }
    for (std::size_t at = 0; at < keys.size();) {
        // A guess of the next keys that skips some and asks for some never inserted.
        u64 ahead[PrefetchKeys];
        for (u32 k = 0; k < PrefetchKeys; ++k) {
            const std::size_t guess = std::min(at + k + k / 5, keys.size() - 1);
            ahead[k] = k % 7 == 3 ? ~u64{0} - k : keys[guess];
        }
        PrefetchMatchIndex(walked.Index, ahead, PrefetchKeys);
        for (u32 k = 0; k < PrefetchKeys && at < keys.size(); ++k, ++at) {
            const u32 occurrence = static_cast<u32>(at);
            ASSERT_EQ(InsertMatchIndex(walked.Index, keys[at], occurrence),
                      InsertMatchIndex(plain.Index, keys[at], occurrence))
                << at;
            ASSERT_EQ(walked.Index.PoolLeft, plain.Index.PoolLeft) << at;
        }
    }
    EXPECT_GT(plain.Index.Depth, 4u);
    EXPECT_EQ(walked.Index.Depth, plain.Index.Depth);
    for (std::size_t at = 0; at < keys.size(); at += 3) {
        ASSERT_EQ(Occurrences(walked.Index, keys[at]), Occurrences(plain.Index, keys[at])) << at;
    }
}

// The leaf table must change nothing: with it and without it, every insertion answers the same and
// spends the same pool, up to the pool's end, and every lookup finds the same occurrences. Keys of
// all 64 bits spread the leaves over the table's buckets; keys of few top halves crowd them into
// few buckets and put many keys at a leaf's fence; repeated keys give chains. The table may only
// use memory that an earlier window's tree wrote and the tree does not hold: none in the first
// window, and in the second it grows, moves and shrinks as the pool runs out.
TEST(MatchIndex, TheLeafTableChangesNothing) {
    struct Case {
        const char* Name;
        u32 BlockBytes;
        u64 (*Key)(std::mt19937_64&);
    };
    const Case cases[] = {
        {"spread", 4 * MiB, [](std::mt19937_64& random) { return u64{random()}; }},
        {"crowded", 2 * MiB,
         [](std::mt19937_64& random) { return (random() % 5) << 32 | (random() % 100000); }},
        {"repeated", 1 * MiB, [](std::mt19937_64& random) { return u64{random() % 30000} << 20; }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        IndexBlock plain(test.BlockBytes);
        IndexBlock tabled(test.BlockBytes);
        plain.Index.LeafTable = false;
        std::mt19937_64 random(17);
        // How far the tree reached in the block, seen from outside.
        u32 reachedFront = 0;
        u32 reachedBack = test.BlockBytes;
        for (u32 window = 0; window < 2; ++window) {
            SCOPED_TRACE(window);
            ClearMatchIndex(plain.Index);
            ClearMatchIndex(tabled.Index);
            std::vector<u64> keys(400000);
            for (u64& key : keys) {
                key = test.Key(random);
            }
            u32 largestTable = 0;
            std::size_t at = 0;
            for (bool refused = false; at < keys.size() && !refused;) {
                const auto count =
                    static_cast<u32>(std::min<std::size_t>(PrefetchReach, keys.size() - at));
                PrefetchMatchIndex(tabled.Index, &keys[at], count);
                for (u32 k = 0; k < PrefetchKeys && at < keys.size(); ++k, ++at) {
                    const auto occurrence = static_cast<u32>(at);
                    const bool inserted = InsertMatchIndex(plain.Index, keys[at], occurrence);
                    ASSERT_EQ(InsertMatchIndex(tabled.Index, keys[at], occurrence), inserted) << at;
                    ASSERT_EQ(tabled.Index.PoolLeft, plain.Index.PoolLeft) << at;
                    refused = !inserted;
                    const MatchIndex& index = tabled.Index;
                    if (index.TableBits != 0) {
                        largestTable = std::max(largestTable, index.TableBits);
                        const u64 end = u64{index.TableAt} + (u64{4} << index.TableBits);
                        const bool afterLeaves =
                            index.TableAt >= index.PoolCursor && end <= reachedFront;
                        const bool beforeEnd =
                            index.TableAt >= reachedBack && end <= index.InnerCursor;
                        ASSERT_TRUE(afterLeaves || beforeEnd) << at;
                    }
                    reachedFront = std::max(reachedFront, index.PoolCursor);
                    reachedBack = std::min(reachedBack, index.InnerCursor);
                }
            }
            EXPECT_LT(at, keys.size()) << "the pool was to run out";
            EXPECT_EQ(largestTable > 12, window == 1);
            EXPECT_EQ(tabled.Index.Depth, plain.Index.Depth);
            SealMatchIndex(plain.Index);
            SealMatchIndex(tabled.Index);
            for (std::size_t i = 0; i < at; i += 5) {
                ASSERT_EQ(Occurrences(tabled.Index, keys[i]), Occurrences(plain.Index, keys[i]))
                    << i;
            }
            for (u32 i = 0; i < 20000; ++i) {
                const u64 key = test.Key(random);
                ASSERT_EQ(Occurrences(tabled.Index, key), Occurrences(plain.Index, key)) << key;
            }
        }
    }
}

TEST(MatchIndex, KeysCompareByTheirFirstFourBytesFirst) {
    const u8 low[8] = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    const u8 high[8] = {0, 0, 0, 2, 0, 0, 0, 0};
    EXPECT_LT(IndexKey(low), IndexKey(high));
}

TEST(MatchIndex, RefusesWhatThePoolCannotHold) {
    // Root plus two nodes: a leaf split of the root needs both.
    IndexBlock block(3 * IndexNodeBytes);
    for (u64 key = 0; key < 7; ++key) {
        ASSERT_TRUE(InsertMatchIndex(block.Index, key, 0));
    }
    EXPECT_EQ(PoolBytesUsedAtMost(block.Index), 0u);
    // The eighth key splits the full root: a sibling and a new root.
    ASSERT_TRUE(InsertMatchIndex(block.Index, 7, 0));
    EXPECT_EQ(PoolBytesUsedAtMost(block.Index), 2 * IndexNodeBytes);
    EXPECT_EQ(block.Index.Depth, 2u);
    // A leaf that is not full needs no pool; a second occurrence needs a cell, which is gone.
    EXPECT_TRUE(InsertMatchIndex(block.Index, 8, 0));
    EXPECT_FALSE(InsertMatchIndex(block.Index, 8, 1));
    for (u64 key = 0; key < 9; ++key) {
        EXPECT_EQ(Occurrences(block.Index, key).size(), 1u) << key;
    }
}

TEST(MatchIndex, ADroppedOccurrenceStillNeedsRoomForItsCell) {
    IndexBlock block(IndexNodeBytes + 42 * IndexCellBytes);
    for (u32 i = 0; i < 43; ++i) {
        ASSERT_TRUE(InsertMatchIndex(block.Index, 5, i));
    }
    EXPECT_EQ(block.Index.PoolLeft, 0u);
    EXPECT_FALSE(InsertMatchIndex(block.Index, 5, 43));
    EXPECT_EQ(Occurrences(block.Index, 5).size(), 43u);
}

// Eight-byte records of random values, below `distinct` unless it is 0.
std::vector<u8> RandomRecords(std::mt19937_64& random, u32 count, u32 distinct) {
    std::vector<u8> bytes(u64{8} * count);
    for (u32 r = 0; r < count; ++r) {
        const u64 value = distinct == 0 ? random() : random() % distinct;
        std::memcpy(&bytes[u64{8} * r], &value, 8);
    }
    return bytes;
}

// Inserts every record of a window, whose first byte is at `start`, into both indexes, each of
// which takes all of them, and seals both.
void InsertAllAndSeal(MatchIndex& first, MatchIndex& second, const std::vector<u8>& bytes,
                      u32 start) {
    for (u32 r = 0; r < bytes.size() / 8; ++r) {
        const u64 key = IndexKey(&bytes[u64{8} * r]);
        ASSERT_TRUE(InsertMatchIndex(first, key, start + 8 * r));
        ASSERT_TRUE(InsertMatchIndex(second, key, start + 8 * r));
    }
    SealMatchIndex(first);
    SealMatchIndex(second);
}

// Both indexes find the same occurrences for every `step`-th record, and answer alike for 20000
// random keys, nearly all absent.
void ExpectSameAnswers(const MatchIndex& tested, const MatchIndex& plain,
                       const std::vector<u8>& bytes, u32 step, std::mt19937_64& random) {
    for (u32 r = 0; r < bytes.size() / 8; r += step) {
        const u64 key = IndexKey(&bytes[u64{8} * r]);
        ASSERT_EQ(Occurrences(tested, key), Occurrences(plain, key)) << r;
    }
    MatchCandidates ignored;
    for (u32 i = 0; i < 20000; ++i) {
        const u64 key = random();
        ASSERT_EQ(LookupMatchIndex(tested, key, ignored), LookupMatchIndex(plain, key, ignored));
    }
}

// In a later window over a block that an earlier window's tree wrote, the filter may take the
// memory that the directory and the arrivals held: with keys too many for the arrivals' memory
// alone, the first window has no filter and the second has one. Either way every key inserted
// must pass it, and each lookup answer as the tree alone.
TEST(MatchIndex, ALaterWindowsFilterMayTakeTheDirectorysMemory) {
    constexpr u32 Records = 400000;
    constexpr u32 WindowStart = 64;
    IndexBlock plain(32 * MiB);
    IndexBlock directed(32 * MiB);
    std::mt19937_64 random(23);
    for (u32 window = 0; window < 2; ++window) {
        SCOPED_TRACE(window);
        const std::vector<u8> bytes = RandomRecords(random, Records, 0);
        ClearMatchIndex(plain.Index);
        ClearMatchIndex(directed.Index, {bytes.data(), WindowStart});
        ASSERT_NO_FATAL_FAILURE(InsertAllAndSeal(plain.Index, directed.Index, bytes, WindowStart));
        EXPECT_EQ(directed.Index.Filter != nullptr, window == 1);
        ASSERT_NO_FATAL_FAILURE(ExpectSameAnswers(directed.Index, plain.Index, bytes, 3, random));
    }
    ReleaseMatchIndex(directed.Index);
}

// A window whose tree is smaller than an earlier window's has the rest of what that tree wrote
// free, and its filter stands there, beside the leaf table, rather than in memory of its own. The
// first window's chains leave the most such memory at the block's end, where the table stands
// too. The filter must overlap neither the table nor the tree (every answer stays that of a plain
// tree, through the table), and must let every key through.
TEST(MatchIndex, AFilterInTheBlockOverlapsNeitherTreeNorTable) {
    constexpr u32 WindowStart = 64;
    IndexBlock plain(32 * MiB);
    IndexBlock tabled(32 * MiB);
    plain.Index.LeafTable = false;
    std::mt19937_64 random(29);
    struct Window {
        u32 Records;
        u32 Distinct;  ///< 0: all different
    };
    for (const Window window : {Window{1000000, 100000}, Window{150000, 0}}) {
        SCOPED_TRACE(window.Records);
        const std::vector<u8> bytes = RandomRecords(random, window.Records, window.Distinct);
        ClearMatchIndex(plain.Index, {bytes.data(), WindowStart});
        ClearMatchIndex(tabled.Index, {bytes.data(), WindowStart});
        ASSERT_NO_FATAL_FAILURE(InsertAllAndSeal(plain.Index, tabled.Index, bytes, WindowStart));
        const bool later = window.Distinct == 0;
        EXPECT_EQ(tabled.Index.FilterInBlock, later);
        EXPECT_EQ(tabled.Index.TableBits != 0, later);
        ASSERT_NO_FATAL_FAILURE(
            ExpectSameAnswers(tabled.Index, plain.Index, bytes, later ? 1 : 11, random));
    }
    ReleaseMatchIndex(plain.Index);
    ReleaseMatchIndex(tabled.Index);
}

// The directory must answer exactly as the tree alone: the same results, the same pool spent, the
// same chains, while it stays on, after it grew, and after it was given up halfway.
struct DirectoryCase {
    const char* Name;
    u32 Records;   ///< 8-byte records inserted, one occurrence each
    u32 Distinct;  ///< different records among them
    u32 BlockBytes;
    bool StaysOn;
    bool Grows;           ///< past its first 2^16 slots
    bool TreeStaysAside;  ///< the tree is never built while inserting
    bool Refuses;         ///< the pool runs out
};

void PrintTo(const DirectoryCase& test, std::ostream* out) {
    *out << test.Name;
}

class DirectoryAgreesWithTheTree : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryAgreesWithTheTree, InEveryAnswer) {
    const DirectoryCase& test = GetParam();
    constexpr u32 WindowStart = 1000;
    std::vector<u8> window(u64{8} * test.Records);
    std::mt19937 random(11);
    for (u32 r = 0; r < test.Records; ++r) {
        const u64 pattern = random() % test.Distinct * 0x0101'0001'0000'0101ULL + 7;
        std::memcpy(&window[u64{8} * r], &pattern, 8);
    }
    IndexBlock plain(test.BlockBytes);
    IndexBlock directed(test.BlockBytes);
    ClearMatchIndex(directed.Index, {window.data(), WindowStart});
    ASSERT_NE(directed.Index.Directory, nullptr);
    u32 largestBits = 0;
    u32 refused = 0;
    for (u32 r = 0; r < test.Records; ++r) {
        const u64 key = IndexKey(&window[u64{8} * r]);
        const u32 occurrence = WindowStart + 8 * r;
        const bool inserted = InsertMatchIndex(plain.Index, key, occurrence);
        ASSERT_EQ(InsertMatchIndex(directed.Index, key, occurrence), inserted) << r;
        refused += inserted ? 0 : 1;
        // A deferred tree's pool is a bound; a built one's is exact.
        if (directed.Index.TreeDeferred) {
            ASSERT_GE(PoolBytesUsedAtMost(directed.Index), PoolBytesUsedAtMost(plain.Index)) << r;
        } else {
            ASSERT_EQ(directed.Index.PoolLeft, plain.Index.PoolLeft) << r;
        }
        largestBits = std::max(largestBits, directed.Index.DirectoryBits);
    }
    EXPECT_EQ(directed.Index.Directory != nullptr, test.StaysOn);
    EXPECT_EQ(directed.Index.TreeDeferred, test.TreeStaysAside);
    EXPECT_EQ(refused != 0, test.Refuses);
    BuildDeferredTree(directed.Index);
    EXPECT_EQ(directed.Index.PoolLeft, plain.Index.PoolLeft);
    EXPECT_EQ(directed.Index.Depth, plain.Index.Depth);
    for (u32 r = 0; r < test.Records; r += 7) {
        const u64 key = IndexKey(&window[u64{8} * r]);
        ASSERT_EQ(Occurrences(directed.Index, key), Occurrences(plain.Index, key)) << r;
    }
    EXPECT_TRUE(Occurrences(directed.Index, 1).empty());
    EXPECT_EQ(largestBits > 16, test.Grows);

    // Sealed, a tree that answers alone gets a filter of its keys, which must let every key of
    // the tree through, and change no answer for keys that were never inserted.
    SealMatchIndex(directed.Index);
    EXPECT_EQ(directed.Index.Filter != nullptr, !test.StaysOn);
    for (u32 r = 0; r < test.Records; ++r) {
        const u64 key = IndexKey(&window[u64{8} * r]);
        ASSERT_EQ(Occurrences(directed.Index, key), Occurrences(plain.Index, key)) << r;
    }
    MatchCandidates ignored;
    for (u32 i = 0; i < 20000; ++i) {
        const u64 key = u64{random()} << 32 | random();
        ASSERT_EQ(LookupMatchIndex(directed.Index, key, ignored),
                  LookupMatchIndex(plain.Index, key, ignored))
            << key;
    }
    ReleaseMatchIndex(directed.Index);
}

INSTANTIATE_TEST_SUITE_P(
    MatchIndex, DirectoryAgreesWithTheTree,
    ::testing::Values(
        // Many repeats: the directory grows and keeps every key.
        DirectoryCase{"Repeated", 400000, 60000, 32 * MiB, true, true, true, false},
        // Hardly any repeats: given up after its probation.
        DirectoryCase{"Unrepeated", 100000, 1U << 30, 32 * MiB, false, true, false, false},
        // Too small a block for the directory to double: given up when it would grow.
        DirectoryCase{"Cramped", 300000, 100000, 800 * KiB, false, false, false, true},
        // A pool that runs out while the directory is on, and the tree is built before.
        DirectoryCase{"Exhausted", 50000, 2000, 256 * KiB, true, false, false, true},
        // A pool that only the largest trees of these keys would overfill: the tree is built
        // when the pool is no longer sure to hold it, and grows on from there.
        DirectoryCase{"Crowded", 400000, 60000, 7680 * KiB, true, true, false, false}),
    [](const auto& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace kolvane::diff
