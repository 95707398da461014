// Seeded round trips: the change stream of a comparison, read by the tests' own reader, must give
// back the new files byte for byte.
#include <gtest/gtest.h>

#include <random>

#include "diff/block_map.h"
#include "diff/byte_ranges.h"
#include "diff/change_stream.h"
#include "diff/comparison.h"
#include "diff/value_groups.h"
#include "diff/verification.h"
#include "platform/posix/simulation.h"
#include "settings/flags.h"
#include "support/applier/change_stream.h"
#include "support/call_fixture.h"

namespace kolvane::diff {
namespace {

using settings::NEW;
using settings::OLD;

using Files = std::vector<std::string>;

class Generator {
public:
    explicit Generator(u32 seed) : random_(seed) {}

    u32 Below(u32 limit) { return limit == 0 ? 0 : static_cast<u32>(random_() % limit); }

    /// Bytes with the repetitions of real files: words, fields and zeros.
    std::string Content(u32 size) {
        std::string bytes;
        while (bytes.size() < size) {
            switch (Below(4)) {
                case 0:
                    bytes += test::RandomBytes(1 + Below(64), static_cast<u32>(random_()));
                    break;
                case 1: {
                    static constexpr std::string_view Words[] = {"alpha ", "bravo ", "charlie ",
                                                                 "delta ", "echo "};
                    for (u32 i = Below(20); i-- > 0;) {
                        bytes += Words[Below(5)];
                    }
                    break;
                }
                case 2:
                    for (u32 i = Below(16); i-- > 0;) {
                        const u32 field = 0x401000 + Below(4096) * 16;
                        bytes.append(reinterpret_cast<const char*>(&field), 4);
                    }
                    break;
                default:
                    bytes.append(Below(40), '\0');
            }
        }
        bytes.resize(size);
        return bytes;
    }

    /// A new version: inserts, deletions, moves, runs and scattered deltas.
    std::string Mutate(std::string bytes, u32 edits) {
        for (u32 i = 0; i < edits; ++i) {
            const u32 at = Below(static_cast<u32>(bytes.size()) + 1);
            switch (Below(6)) {
                case 0:
                    bytes.insert(at, Content(1 + Below(300)));
                    break;
                case 1:
                    bytes.erase(at, Below(200));
                    break;
                case 2: {
                    const std::string moved = bytes.substr(at, Below(2000));
                    bytes.erase(at, moved.size());
                    bytes.insert(Below(static_cast<u32>(bytes.size()) + 1), moved);
                    break;
                }
                case 3: {
                    static constexpr u32 Patterns[] = {0, 0x41414141, 0x00420042, 0x12345678};
                    const u32 pattern = Patterns[Below(4)];
                    std::string run;
                    for (u32 n = 3 + Below(100); n-- > 0;) {
                        run.append(reinterpret_cast<const char*>(&pattern), 4);
                    }
                    bytes.insert(at, run.substr(Below(4)));
                    break;
                }
                case 4: {
                    // A relocation: the same delta added to 32-bit fields all over a stretch.
                    const u32 delta = 0x1000 * (1 + Below(3));
                    for (u32 p = at; p + 4 <= bytes.size() && p < at + 4000;
                         p += 4 + 4 * Below(12)) {
                        u32 field;
                        std::memcpy(&field, bytes.data() + p, 4);
                        field += delta;
                        std::memcpy(bytes.data() + p, &field, 4);
                    }
                    break;
                }
                default:
                    for (u32 n = Below(8); n-- > 0 && !bytes.empty();) {
                        // The flip is drawn before the place, as in a compound assignment.
                        const auto flip = static_cast<char>(1 + Below(255));
                        char& byte = bytes[Below(static_cast<u32>(bytes.size()))];
                        byte = static_cast<char>(byte ^ flip);
                    }
            }
        }
        return bytes;
    }

private:
    std::mt19937 random_;
};

/// A READ or RETAIN range of new file `File`.
struct Range {
    BlockMark Kind = BlockMark::READ;
    u32 File = 0;
    u32 NewPosition = 0;
    u32 Length = 0;
    u32 OldPosition = 0;  ///< RETAIN: in old file `File`
};

/// An IGNORE range of old file `File`: those bytes are not to be copied.
struct OldCut {
    u32 File = 0;
    u32 Position = 0;
    u32 Length = 0;
};

struct Compared {
    std::string Stream;
    u32 Corrections = 0;
    bool Verified = false;  ///< the records and corrections rebuild the new portions
};

class RoundTrip : public test::CallFixture {
protected:
    Compared Compare(const Files& old, const Files& fresh, const CompareSettings& settings,
                     const std::vector<Range>& ranges = {}, const std::vector<OldCut>& cuts = {}) {
        FileSetPair sets;
        PortionListPair portions;
        std::vector<u32> newStarts;
        for (std::size_t i = 0; i < old.size(); ++i) {
            const std::string name = "old" + std::to_string(i);
            test::WriteWholeFile(name, old[i]);
            const u32 start = sets[OLD].TotalSize;
            AddFileToSet(sets[OLD], FNString(name.begin(), name.end()),
                         static_cast<u32>(old[i].size()));
            AddPortion(portions[OLD], start, static_cast<u32>(old[i].size()));
        }
        for (const OldCut& cut : cuts) {
            CutPortion(portions[OLD], sets[OLD].FileStarts[cut.File] + cut.Position, cut.Length);
        }
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const std::string name = "new" + std::to_string(i);
            test::WriteWholeFile(name, fresh[i]);
            const u32 start = sets[NEW].TotalSize;
            newStarts.push_back(start);
            AddFileToSet(sets[NEW], FNString(name.begin(), name.end()),
                         static_cast<u32>(fresh[i].size()));
            AddPortion(portions[NEW], start, static_cast<u32>(fresh[i].size()));
            sets[NEW].TotalSize = RoundUp(sets[NEW].TotalSize, BlockSize);
        }
        BlockMap& map = OpenBlockMap(sets[NEW].TotalSize);
        for (const u32 start : newStarts) {
            MarkFirstBlock(map, start);
        }
        std::vector<NewSideRange> excluded;
        excluded.reserve(ranges.size());
        for (const Range& range : ranges) {
            excluded.push_back({range.Kind, newStarts[range.File] + range.NewPosition, range.Length,
                                sets[OLD].FileStarts[range.File] + range.OldPosition});
        }
        ExcludeNewRanges(portions[NEW], &map, excluded);
        PatchList records;
        ItemList corrections;
        SeedRangeRecords(records, excluded, sets);
        FileCompareWork(sets, portions, map, settings, records, corrections);
        FileCompareCleanup();
        Compared result;
        result.Corrections = corrections.NextIndex;
        result.Verified = TestPatch(sets, records, corrections, portions[NEW]);
        if (settings.CorrectionWidth && corrections.NextIndex != 0) {
            GroupRepeatedValues(corrections, records, sets);
        }
        CollectByteChangeRuns(corrections, records, sets);
        WriteChangeStream([&](Bytes piece) { result.Stream.append(piece.begin(), piece.end()); },
                          sets, records, corrections, static_cast<u32>(old.size()),
                          static_cast<u32>(fresh.size()));
        CloseFileSet(sets[OLD]);
        CloseFileSet(sets[NEW]);
        return result;
    }

    /// The stream, when it rebuilds the new files: READ ranges come out as zeros, which the
    /// applying program fills in, and RETAIN ranges hold the old bytes.
    Compared Check(const Files& old, const Files& given, const CompareSettings& settings,
                   const std::vector<Range>& ranges = {}, const std::vector<OldCut>& cuts = {}) {
        Files blurred = old;
        for (const OldCut& cut : cuts) {
            for (u32 i = cut.Position; i < cut.Position + cut.Length; ++i) {
                blurred[cut.File][i] ^= 0x5A;
            }
        }
        // The ignored old bytes may be anything when the patch is applied.
        Compared compared = Compare(old, given, settings, ranges, cuts);
        EXPECT_TRUE(Folder.ScratchFiles().empty());
        if (!cuts.empty()) {
            EXPECT_TRUE(Compare(blurred, given, settings, ranges, cuts).Stream == compared.Stream);
        }
        Files fresh = given;
        for (const Range& range : ranges) {
            fresh[range.File].replace(
                range.NewPosition, range.Length,
                range.Kind == BlockMark::READ
                    ? std::string(range.Length, '\0')
                    : old[range.File].substr(range.OldPosition, range.Length));
        }
        std::vector<std::size_t> sizes;
        for (const std::string& file : fresh) {
            sizes.push_back(file.size());
        }
        EXPECT_TRUE(compared.Verified);
        const test::AppliedStream applied =
            test::ApplyChangeStream(blurred, sizes, compared.Stream);
        EXPECT_TRUE(applied.Ok) << applied.Error;
        if (applied.Ok) {
            EXPECT_EQ(applied.NewFiles.size(), fresh.size());
            for (std::size_t i = 0; i < fresh.size() && i < applied.NewFiles.size(); ++i) {
                EXPECT_TRUE(applied.NewFiles[i] == fresh[i]) << "new file " << i;
            }
        }
        return compared;
    }
};

CompareSettings Settings(bool tolerant, u32 step = 1, bool squeeze = false) {
    return {.IndexStep = step,
            .Tolerant = tolerant,
            .PatchFormat = settings::Level::LATEST,
            .CorrectionWidth = squeeze,
            .RaisePriority = true,
            .MemorySizeKb = 0};
}

TEST_F(RoundTrip, MutatedFilesInEveryModeRebuildExactly) {
    struct Mode {
        u32 Step;
        u32 PatchFormat;
        bool Tolerant;
        bool Squeeze;
    };
    const Mode modes[] = {{1, 900, false, false}, {1, 900, true, false}, {1, 900, true, true},
                          {0, 900, false, false}, {4, 900, true, true},  {1, 300, true, false},
                          {10, 399, false, false}};
    for (u32 seed = 1; seed <= 12; ++seed) {
        Generator generate(seed);
        const std::string base = generate.Content(1 + generate.Below(60000));
        const std::string changed = generate.Mutate(base, 1 + generate.Below(30));
        for (const Mode& mode : modes) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " tolerant " << mode.Tolerant
                                            << " step " << mode.Step << " squeeze " << mode.Squeeze
                                            << " level " << mode.PatchFormat);
            CompareSettings settings = Settings(mode.Tolerant, mode.Step, mode.Squeeze);
            settings.PatchFormat = mode.PatchFormat;
            Check({base}, {changed}, settings);
        }
    }
}

TEST_F(RoundTrip, GroupsOfFilesAndEmptyOnesRebuildExactly) {
    Generator generate(99);
    const std::string a = generate.Content(20000);
    const std::string b = generate.Content(333);
    const Files old{a, "", b, generate.Content(7)};
    const Files fresh{generate.Mutate(b, 5), "", generate.Mutate(a, 20), "x", generate.Content(9)};
    for (const bool tolerant : {false, true}) {
        Check(old, fresh, Settings(tolerant, 1, tolerant));
        Check({a}, fresh, Settings(tolerant));
        Check(old, {""}, Settings(tolerant));
        Check({""}, {a}, Settings(tolerant));
    }
}

TEST_F(RoundTrip, RelocatedFieldsFormValueGroupsThatStillRebuild) {
    Generator generate(5);
    std::string base = generate.Content(50000);
    std::string changed = base;
    for (std::size_t p = 100; p + 4 < changed.size(); p += 24) {
        u32 field;
        std::memcpy(&field, changed.data() + p, 4);
        field += 0x00012000;
        std::memcpy(changed.data() + p, &field, 4);
    }
    const Compared plain = Check({base}, {changed}, Settings(true));
    const Compared squeezed = Check({base}, {changed}, Settings(true, 1, true));
    EXPECT_GT(plain.Corrections, 1000u);
    // The repeated delta is written once with its places, instead of once for every byte.
    EXPECT_LT(squeezed.Stream.size() * 2, plain.Stream.size());
}

TEST_F(RoundTrip, AnOldSideLargerThanOneWindowIsIndexedInSeveralWindows) {
    Generator generate(17);
    const std::string base = generate.Content(1500000);
    std::string changed = generate.Mutate(base, 40);
    // The start of the old side reappears at the end of the new one, so a late window matters.
    changed += base.substr(0, 100000);
    CompareSettings small = Settings(true, 1, true);
    small.MemorySizeKb = 1;
    const Compared windows = Check({base}, {changed}, small);
    EXPECT_LT(windows.Stream.size(), changed.size() / 4);
    Check({base}, {changed}, Settings(false));
}

TEST_F(RoundTrip, EdgesOfBlocksRunsAndTails) {
    const std::string zeros(40, '\0');
    Generator generate(3);
    const std::string noise = generate.Content(1000);
    struct Pair {
        std::string Old;
        std::string New;
    };
    const Pair pairs[] = {
        {"", ""},
        {"abc", ""},
        {"", "abcdefghijk"},
        {noise, noise},
        {noise, noise.substr(3)},
        {noise, noise + "tail"},
        {noise + std::string(16, '\0'), noise + std::string(16, '\0')},
        {std::string(16, '\0'), std::string(16, '\0')},
        {"12345678", zeros},
        {noise, std::string(12, 'A') + noise + std::string(8, 'B')},
        {noise, noise.substr(0, 500) + std::string(37, '\x7F') + noise.substr(500)},
    };
    for (const Pair& pair : pairs) {
        for (const bool tolerant : {false, true}) {
            SCOPED_TRACE(testing::Message() << "old " << pair.Old.size() << " new "
                                            << pair.New.size() << " tolerant " << tolerant);
            Check({pair.Old}, {pair.New}, Settings(tolerant));
        }
    }
}

TEST_F(RoundTrip, ReadAndRetainRangesAreLeftToTheApplyingProgram) {
    for (u32 seed = 1; seed <= 20; ++seed) {
        Generator generate(seed);
        const std::string base = generate.Content(100 + generate.Below(5000));
        const std::string other = generate.Content(50 + generate.Below(500));
        const Files old{base, other};
        const Files fresh{generate.Mutate(base, 5), generate.Mutate(other, 3)};
        std::vector<Range> ranges;
        for (u32 file = 0; file < 2; ++file) {
            // Disjoint ranges, some of them side by side, some a byte long, some at the end.
            const u32 size = static_cast<u32>(fresh[file].size());
            const u32 oldSize = static_cast<u32>(old[file].size());
            for (u32 at = generate.Below(40); at < size;) {
                const u32 length =
                    std::min(size - at, 1 + generate.Below(generate.Below(2) ? 5 : 60));
                const bool retain = generate.Below(2) != 0 && length <= oldSize;
                ranges.push_back({retain ? BlockMark::RETAIN : BlockMark::READ, file, at, length,
                                  retain ? generate.Below(oldSize - length + 1) : 0});
                at += length + (generate.Below(3) == 0 ? 0 : generate.Below(300));
            }
        }
        for (const bool tolerant : {false, true}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " tolerant " << tolerant);
            Check(old, fresh, Settings(tolerant, 1, tolerant), ranges);
        }
    }
}

TEST_F(RoundTrip, OldRangesThatAreIgnoredAreNeverCopied) {
    Generator generate(8);
    const std::string base = generate.Content(3000);
    const std::string sixteen = "0123456789ABCDEF";
    for (const bool tolerant : {false, true}) {
        // A 16-byte old file whose only window is too short once bytes 7 and 8 are cut out.
        Check({sixteen}, {sixteen}, Settings(tolerant), {}, {{0, 7, 2}});
        // Overlapping ranges and one that reaches the end.
        Check({base}, {generate.Mutate(base, 3)}, Settings(tolerant), {},
              {{0, 100, 50}, {0, 120, 100}, {0, 2990, 10}, {0, 0, 1}});
    }
}

TEST_F(RoundTrip, LongMatchesAndShortNewFilesWithRanges) {
    std::string random = test::RandomBytes(200000, 4);
    std::string changed = random;
    changed[123457] ^= 1;
    for (const bool tolerant : {false, true}) {
        Check({random}, {changed}, Settings(tolerant));
        // A READ range that takes the last byte of a 9-byte file, and an empty one.
        Check({"abcdefghi"}, {"abcdefghj"}, Settings(tolerant),
              {{BlockMark::READ, 0, 8, 1, 0}, {BlockMark::READ, 0, 4, 0, 0}});
    }
}

TEST_F(RoundTrip, TheThreadRunsOneStepHigherAndGetsItsPriorityBackAfterAStop) {
    platform::ChangeThreadPriority(-1);
    static int raised;
    raised = -100;
    util::Messages.Dispatcher = [](util::DispatcherCode code, const util::DispatcherDatum&) {
        if (code == util::DispatcherCode::PROGRESS && platform::ThreadPriority() != -1) {
            raised = platform::ThreadPriority();
            return util::Answer::STOP;
        }
        return util::Answer::GO_ON;
    };
    Generator generate(2);
    const std::string base = generate.Content(200000);
    EXPECT_EQ(test::ErrorOf([&] { Compare({base}, {generate.Mutate(base, 9)}, Settings(true)); }),
              util::StopCode);
    EXPECT_EQ(raised, 0);
    EXPECT_EQ(platform::ThreadPriority(), -1);
    platform::ChangeThreadPriority(0);
}

/// Old and new files of eight bytes that differ in the last, and the new side's portion.
void EightBytesApart(FileSetPair& sets, PortionList& portions) {
    test::WriteWholeFile("old", "abcdefgh");
    test::WriteWholeFile("new", "abcdefgX");
    AddFileToSet(sets[OLD], u"old", 8);
    AddFileToSet(sets[NEW], u"new", 8);
    AddPortion(portions, 0, 8);
}

TEST_F(RoundTrip, VerificationFindsAByteThatTheRecordsGetWrong) {
    FileSetPair sets;
    PortionList portions;
    EightBytesApart(sets, portions);
    PatchList records;
    ItemList corrections;
    AddPatchRecord(records, RecordKind::COPY, 8, 0, 0, sets);
    EXPECT_FALSE(TestPatch(sets, records, corrections, portions));
    AppendListItem(corrections, {7, static_cast<u32>('X' - 'h'), CorrectionCode(1, 1)});
    EXPECT_TRUE(TestPatch(sets, records, corrections, portions));
    EXPECT_TRUE(Folder.ScratchFiles().empty());
}

FNString HostOpened;

TEST_F(RoundTrip, TheVerificationFileGoesThroughTheHostAndFailsWithTheSizeItNeeds) {
    FileSetPair sets;
    PortionList portions;
    EightBytesApart(sets, portions);
    PatchList records;
    ItemList corrections;
    AddPatchRecord(records, RecordKind::NEW_DATA, 8, 0, 0, sets);
    util::HostFileSystem.Open = [](const FNCHAR* path, i32 forWrite) -> void* {
        HostOpened = forWrite == 1 ? path : u"";
        return platform::Open(platform::SystemName(path), platform::OpenMode::UPDATE).release();
    };
    HostOpened.clear();
    EXPECT_TRUE(TestPatch(sets, records, corrections, portions));
    util::HostFileSystem.Open = nullptr;
    EXPECT_TRUE(HostOpened.find(u"\\kmd") != FNString::npos);
    EXPECT_TRUE(Folder.ScratchFiles().empty());

    std::string& printed = test::RecordErrorTexts();
    constexpr u32 DiskFull = 112;
    for (const u32 systemError : {DiskFull, 0u}) {
        printed.clear();
        platform::Machine.FailsWith = systemError;
        platform::Machine.Fails = [](platform::Operation operation) {
            return operation == platform::Operation::MAP;
        };
        const int error = test::ErrorOf([&] { TestPatch(sets, records, corrections, portions); });
        platform::Machine = {};
        if (systemError == DiskFull) {
            // Eight bytes need one KB, not none.
            EXPECT_EQ(error, util::ERR_DISK_SPACE.Number);
            EXPECT_NE(printed.find("(1K needed)"), std::string::npos) << printed;
        } else {
            EXPECT_EQ(error, util::ERR_SCRATCH_FILE.Number);
            EXPECT_NE(printed.find(".tmp'"), std::string::npos) << printed;
        }
        EXPECT_TRUE(Folder.ScratchFiles().empty()) << printed;
    }
}

/// The records of a one-file comparison, set up by hand, and the verdict of verification.
class Verification : public test::CallFixture {
protected:
    void TearDown() override {
        CloseFileSet(sets_[OLD]);
        CloseFileSet(sets_[NEW]);
    }

    void Files(const std::string& old, const std::string& fresh) {
        test::WriteWholeFile("old", old);
        test::WriteWholeFile("new", fresh);
        AddFileToSet(sets_[OLD], u"old", static_cast<u32>(old.size()));
        AddFileToSet(sets_[NEW], u"new", static_cast<u32>(fresh.size()));
        AddPortion(portions_, 0, static_cast<u32>(fresh.size()));
    }
    void Add(RecordKind kind, u32 length, u32 value, u32 newOffset) {
        AddPatchRecord(records_, kind, length, value, newOffset, sets_);
    }
    bool Verified() { return TestPatch(sets_, records_, corrections_, portions_); }

    FileSetPair sets_;
    PortionList portions_;
    PatchList records_;
    ItemList corrections_;
};

TEST_F(Verification, RecordsInAnyOrderRebuildTheFileAcrossMoreThanOneBatch) {
    // Blocks of the old file in reverse order, so that the source order runs against the
    // destinations, with a block used twice, a 1.5 MB copy and runs at several places. The old
    // file is larger than a view of it reaches, so that the walk moves the view while writes wait.
    constexpr u32 Block = 40000;
    constexpr u32 Blocks = 250;
    const std::string old = test::RandomBytes(Block * Blocks, 7);
    std::string fresh;
    for (u32 i = Blocks; i-- > 0;) {
        Add(RecordKind::COPY, Block, i * Block, static_cast<u32>(fresh.size()));
        fresh += old.substr(i * Block, Block);
    }
    Add(RecordKind::COPY, Block, 5 * Block, static_cast<u32>(fresh.size()));
    fresh += old.substr(5 * Block, Block);
    constexpr u32 Long = 1536 * 1024;
    Add(RecordKind::COPY, Long, 3, static_cast<u32>(fresh.size()));
    fresh += old.substr(3, Long);
    for (u32 i = 0; i < 3; ++i) {
        Add(RecordKind::BYTE_RUN, 6, 0x41414141, static_cast<u32>(fresh.size()));
        fresh += "AAAAAA";
        Add(RecordKind::COPY, 10, 17 + i, static_cast<u32>(fresh.size()));
        fresh += old.substr(17 + i, 10);
    }
    Files(old, fresh);
    EXPECT_TRUE(Verified());
    // One wrong byte in each of the first block, the long copy and the last run is found.
    for (const std::size_t wrong :
         {std::size_t{7}, std::size_t{Blocks} * Block + Block + 1000000, fresh.size() - 11}) {
        std::string broken = fresh;
        broken[wrong] = static_cast<char>(broken[wrong] ^ 1);
        test::WriteWholeFile("new", broken);
        CloseFileSet(sets_[NEW]);
        sets_[NEW] = {};
        AddFileToSet(sets_[NEW], u"new", static_cast<u32>(broken.size()));
        EXPECT_FALSE(Verified()) << wrong;
    }
}

TEST_F(Verification, ASourceWithMoreDestinationsThanABatchHoldsStaysInViewUntilTheyAreOut) {
    // One copy at 70000 places fills a batch halfway through its destinations; the copy after it
    // comes from beyond the view, so the rest of the first copy's writes must go out before the
    // view moves.
    constexpr u32 Places = 70000;
    constexpr u32 Far = 6 * MiB;
    const std::string old = test::RandomBytes(Far + 8, 11);
    std::string fresh;
    for (u32 i = 0; i < Places; ++i) {
        Add(RecordKind::COPY, 8, 0, static_cast<u32>(fresh.size()));
        fresh += old.substr(0, 8);
    }
    Add(RecordKind::COPY, 8, Far, static_cast<u32>(fresh.size()));
    fresh += old.substr(Far, 8);
    Files(old, fresh);
    EXPECT_TRUE(Verified());
}

TEST_F(Verification, OverlappingRecordsAreWrittenInSourceOrder) {
    // The copy from old offset 0 is written first, and the one from offset 8 then overwrites four
    // of its bytes: sorted by destination the other way round, they would leave "ijklabcdefgh".
    // New data after them makes the file large enough for the two to be written together.
    Files("abcdefghijklmnop", "ijklmnopefgh" + std::string(32, 'x'));
    Add(RecordKind::COPY, 8, 8, 0);
    Add(RecordKind::COPY, 8, 0, 4);
    Add(RecordKind::NEW_DATA, 32, 12, 12);
    EXPECT_TRUE(Verified());
}

TEST_F(RoundTrip, StreamsWorkedOutByHand) {
    using namespace std::string_literals;
    const std::string zeros(40, '\0');
    CompareSettings old = Settings(false);
    old.PatchFormat = 300;
    struct Case {
        std::string Old;
        std::string New;
        CompareSettings Mode;
        std::string Stream;
    };
    const Case cases[] = {
        // A zero run of 40; below level 400, 40 literal bytes.
        {"12345678", zeros, Settings(false), "\x02\x00\x0B\x28\x01"s},
        {"12345678", zeros, old, "\x02\x00\x05"s + zeros + "\x01"},
        // Twelve equal bytes at a block make a byte run, and the rest is literal.
        {"12345678", "AAAAAAAAAAAAxyz", Settings(false), "\x02\x00\x11\x41\x0C\x05xyz\x01"s},
        // Eight do not.
        {"12345678", "AAAAAAAAxyz", Settings(false), "\x02\x00\x05"s + "AAAAAAAAxyz\x01"},
        // An exact copy of the whole old file.
        {"0123456789abcdefghij", "0123456789abcdefghij", Settings(false),
         "\x02\x00\x03\x00\x14\x01"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.New);
        EXPECT_EQ(Check({c.Old}, {c.New}, c.Mode).Stream, c.Stream);
    }
}

TEST_F(RoundTrip, DataWithAShortPeriodIsQuick) {
    std::string periodic;
    for (u32 i = 0; periodic.size() < MiB; ++i) {
        periodic += "0123456789AB"[i % 12];
    }
    std::string changed = periodic;
    changed[500000] = 'x';
    const Compared compared = Check({periodic}, {changed}, Settings(true));
    EXPECT_LT(compared.Stream.size(), 200u);
}

}  // namespace
}  // namespace kolvane::diff
