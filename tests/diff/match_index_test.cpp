#include "diff/match_index.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(PoolBytesUsed(block.Index), 0u);
    // The eighth key splits the full root: a sibling and a new root.
    ASSERT_TRUE(InsertMatchIndex(block.Index, 7, 0));
    EXPECT_EQ(PoolBytesUsed(block.Index), 2 * IndexNodeBytes);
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

}  // namespace
}  // namespace kolvane::diff
