/*
 * Checks how several files are read as one run of offsets, and how the block map keeps its entries
 * in a scratch file. Tests add files to a set, ask for bytes by set offset and compare them, or
 * the checksums, with what was written to disk. The later tests open the block map and look at
 * which scratch files exist before and after FileCompareCleanup. Some install hooks in the global
 * `platform::Machine` or `util::HostFileSystem`; these outlive a test unless reset, so each such
 * test puts them back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "diff/block_map.h"
#include "diff/file_set.h"
#include "platform/posix/simulation.h"
#include "support/call_fixture.h"

namespace kolvane::diff {
namespace {

// Adds nothing to the base fixture, but gives the tests a common name and access to its `Folder`.
class FileSets : public test::CallFixture {};

TEST_F(FileSets, NewFilesStartOnBlocksAndRequestsStayInsideOneFile) {
    test::WriteWholeFile("a", "12345");
    test::WriteWholeFile("b", "678");
    test::WriteWholeFile("c", "");
    FileSet set;
    for (const auto& [name, size] : {std::pair{u"a", 5u}, {u"c", 0u}, {u"b", 3u}}) {
        AddFileToSet(set, name, size);
        // The caller does the rounding that puts the next file on a block: after a, 5 becomes 8,
        // and after b, 8 + 3 = 11 becomes 16.
        set.TotalSize = RoundUp(set.TotalSize, BlockSize);
    }
    EXPECT_EQ(set.FileStarts, (std::vector<u32>{0, 8, 8}));
    EXPECT_EQ(set.TotalSize, 16u);
    // The empty c and b both start at 8; the lookup must pass over c, which has no bytes, and give
    // b's index.
    EXPECT_EQ(FileIndexAt(set, 8), 2u);
    EXPECT_EQ(GetFileSetBytes(set, 5, 1), nullptr);  // the gap after a
    EXPECT_EQ(GetFileSetBytes(set, 1, 8), nullptr);  // past a's end, though b follows
    const u8* b = GetFileSetBytes(set, 8, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b), 3), "678");
    const u8* a = GetFileSetBytes(set, 2, 3);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a), 3), "345");
    CloseFileSet(set);
    // Closing must leave the total size readable.
    EXPECT_EQ(set.TotalSize, 16u);
}

TEST_F(FileSets, ChecksumsOfTheSetAndOfTheFileAgree) {
    const std::string bytes = test::RandomBytes(3 * MiB + 17, 9);
    test::WriteWholeFile("f", bytes);
    test::WriteWholeFile("e", "");
    FileSet set;
    const util::FileChecksum loaded = AddFileToSet(set, u"f", static_cast<u32>(bytes.size()));
    EXPECT_EQ(loaded, ComputeFileChecksum(u"f", util::ChecksumMode::EIGHT_BITS));
    const util::FileChecksum oneBit = ComputeFileChecksum(u"f", util::ChecksumMode::ONE_BIT);
    EXPECT_NE(loaded, oneBit);
    // Two parts agree in both modes, so the inequality above has to come from the rest of the
    // checksum.
    EXPECT_EQ(loaded.Phase31, oneBit.Phase31);
    EXPECT_EQ(loaded.Phase30, oneBit.Phase30);
    // An empty file gives the default checksum, whether it is added to a set or read by itself.
    EXPECT_EQ(AddFileToSet(set, u"e", 0), util::FileChecksum{});
    EXPECT_EQ(ComputeFileChecksum(u"e", util::ChecksumMode::ONE_BIT), util::FileChecksum{});
    // A range taken out and put back again leaves the checksum as it was.
    util::FileChecksum ranged = loaded;
    ChecksumRange(set, 0, 1000, 5000, ranged);
    // Without this check, a range call that did nothing would pass the comparison at the end.
    EXPECT_NE(ranged, loaded);
    ChecksumRange(set, 0, 1000, 5000, ranged);
    EXPECT_EQ(ranged, loaded);
    CloseFileSet(set);
}

TEST_F(FileSets, AViewReachesAheadWithinItsFileAndTheSetSaysWhatItHolds) {
    const std::string first = test::RandomBytes(300000, 4);
    const std::string second = test::RandomBytes(100000, 5);
    test::WriteWholeFile("f", first);
    test::WriteWholeFile("s", second);
    FileSet set;
    AddFileToSet(set, u"f", 300000);
    AddFileToSet(set, u"s", 100000);
    EXPECT_FALSE(FileSetViewHolds(set, 1000, 10));  // nothing mapped yet
    // Asks for 10 bytes but lets the view reach 200000 ahead, which is what makes the later
    // request at 150000 fall inside it.
    const u8* near = GetFileSetBytes(set, 1000, 10, 200000);
    ASSERT_NE(near, nullptr);
    // Served from the same view: the first pointer stays good.
    ASSERT_TRUE(FileSetViewHolds(set, 150000, 100));
    const u8* ahead = GetFileSetBytes(set, 150000, 100);
    // The same view means the same base address, so the pointers differ by 150000 - 1000.
    EXPECT_EQ(ahead, near + 149000);
    EXPECT_EQ(std::memcmp(near, first.data() + 1000, 10), 0);
    EXPECT_EQ(std::memcmp(ahead, first.data() + 150000, 100), 0);
    // Probes a whole mapping granularity beyond the reach, so that a view rounded up to that unit
    // does not upset the result.
    EXPECT_FALSE(FileSetViewHolds(set, 1000 + 200000 + MappingGranularity(), 10));
    // The reach stops at the file's end; the next file is never in the view.
    UnmapFileSet(set);
    // The reach would run past 300000, where f ends: bytes 299990 to 299999 are held, and an
    // eleventh is not.
    const u8* end = GetFileSetBytes(set, 250000, 10, 1 * MiB);
    ASSERT_NE(end, nullptr);
    EXPECT_TRUE(FileSetViewHolds(set, 299990, 10));
    EXPECT_FALSE(FileSetViewHolds(set, 299990, 11));
    EXPECT_FALSE(FileSetViewHolds(set, 300000, 10));
    const u8* next = GetFileSetBytes(set, 300005, 10);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(std::memcmp(next, second.data() + 5, 10), 0);
    // Mapping the second file replaced the view of the first, so pointers into the old view must
    // not be used after such a request.
    EXPECT_FALSE(FileSetViewHolds(set, 299990, 10));
    UnmapFileSet(set);
    EXPECT_FALSE(FileSetViewHolds(set, 300005, 10));
    CloseFileSet(set);
}

TEST_F(FileSets, AReadThatFailsEndsTheChecksumsCall) {
    test::WriteWholeFile("f", test::RandomBytes(300000, 3));
    int reads = 0;
    // Lets the first read succeed and refuses the second, so the error arises partway through the
    // file.
    platform::Machine.Fails = [&](platform::Operation operation) {
        return operation == platform::Operation::READ && ++reads == 2;
    };
    // Declared after `reads`, so it runs before that counter goes away and the hook that refers to
    // it is dropped in time.
    const ScopeGuard restore([] { platform::Machine = {}; });
    EXPECT_EQ(test::ErrorOf([] { ComputeFileChecksum(u"f", util::ChecksumMode::EIGHT_BITS); }),
              util::ERR_CHECKSUM_FILE.Number);
}

TEST_F(FileSets, AZeroFilledFileReadsAsZerosWhateverItHeld) {
    const std::string old(200000, 'x');
    test::WriteWholeFile("z", old);
    auto file = OpenMappedFile(u"z", 300000, MapAccess::ZERO_FILLED);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->FileSize, 300000u);
    // The first two offsets lie in the 200000 bytes that held 'x', the third in the part by which
    // the file grew.
    for (const u32 offset : {0u, 150000u, 299990u}) {
        const u8* bytes = MapFileWindow(*file, offset, 10);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::count(bytes, bytes + 10, 0), 10) << offset;
    }
    // 299995 + 10 passes the end by 5 bytes, and a window is refused whole rather than shortened.
    EXPECT_EQ(MapFileWindow(*file, 299995, 10), nullptr);
    EXPECT_FALSE(OpenMappedFile(u"missing", 0, MapAccess::READ_ONLY).has_value());
    test::WriteWholeFile("empty", "");
    auto empty = OpenMappedFile(u"empty", 0, MapAccess::READ_ONLY);
    ASSERT_TRUE(empty.has_value());
    // An empty file opens successfully, yet has no byte to map.
    EXPECT_EQ(MapFileWindow(*empty, 0, 1), nullptr);
}

}  // namespace
}  // namespace kolvane::diff

namespace kolvane::diff {
namespace {

TEST_F(FileSets, TheBlockMapSweepsStaleScratchFilesButNotThoseInUse) {
    const FNString folder = *platform::TempFolder();
    const FNString separator = folder.ends_with(u'\\') || folder.ends_with(u'/') ? u"" : u"\\";
    const FNString stale = folder + separator + u"kmdDEAD.tmp";
    const FNString held = folder + separator + u"kmdBEEF.tmp";
    // The unnamed File closes at the end of this statement, leaving a file on disk that nobody
    // holds.
    platform::File{platform::Open(platform::SystemName(stale.c_str()), platform::OpenMode::CREATE)};
    // Another build's map, which that build holds open.
    const platform::File other =
        platform::Open(platform::SystemName(held.c_str()), platform::OpenMode::EXCLUSIVE);
    ASSERT_TRUE(other);
    BlockMap& map = OpenBlockMap(64);
    // 64 bytes in blocks of 8 take 8 entries, and the map has one more; that last one, index 8,
    // must read as zero.
    EXPECT_EQ(map.EntryCount, 9u);
    EXPECT_EQ(LoadBlock(map, 8).BackwardLength, 0u);
    const test::Tree scratch = Folder.ScratchFiles();
    EXPECT_EQ(scratch.count("kmdDEAD.tmp"), 0u);
    EXPECT_EQ(scratch.count("kmdBEEF.tmp"), 1u);
    EXPECT_EQ(scratch.size(), 2u);  // and the new map
    FileCompareCleanup();
    // Cleanup removes its own map only; the file still held by `other` remains.
    EXPECT_EQ(Folder.ScratchFiles().size(), 1u);
}

// Records the path and write flag of each host open; the hook is a free function, so its record
// has to live outside the test.
std::vector<std::pair<FNString, i32>> HostOpens;

void* HostOpensForWriting(const FNCHAR* path, i32 forWrite) {
    HostOpens.emplace_back(path, forWrite);
    // `release` gives up ownership, so the handle stays open after the temporary File is gone and
    // closing it falls to whoever receives it.
    return platform::Open(platform::SystemName(path), platform::OpenMode::UPDATE).release();
}

TEST_F(FileSets, TheBlockMapGoesThroughTheHostAndIsHeldWhileInUse) {
    HostOpens.clear();
    util::HostFileSystem.Open = HostOpensForWriting;
    const ScopeGuard restore([] { util::HostFileSystem.Open = nullptr; });
    BlockMap& map = OpenBlockMap(64);
    ASSERT_EQ(HostOpens.size(), 1u);
    const FNString name = HostOpens[0].first;
    EXPECT_EQ(HostOpens[0].second, 1);
    EXPECT_EQ(name, map.Scratch.Name);
    EXPECT_TRUE(name.find(u"\\kmd") != FNString::npos && name.ends_with(u".tmp"));
    StoreBlock(map, 3, {.OldOffset = 7, .ForwardLength = 8});
    EXPECT_EQ(LoadBlock(map, 3).OldOffset, 7u);
    // Another build's sweep, or its cleanup, cannot take the file away.
    EXPECT_FALSE(platform::Remove(platform::SystemName(name.c_str())));
    FileCompareCleanup();
    EXPECT_TRUE(Folder.ScratchFiles().empty());
}

// One case: the operation to refuse, the system error it reports, and the error number and text
// expected from the build.
struct ScratchFailure {
    platform::Operation Refused;
    u32 SystemError;
    int Error;
    std::string Text;  ///< a piece of the error's text
};

TEST_F(FileSets, AScratchFileThatCannotBeMadeIsLackOfRoomOnlyWhenTheVolumeIsFull) {
    std::string& printed = test::RecordErrorTexts();
    constexpr u32 DiskFull = 112;
    constexpr u32 GeneralFailure = 31;
    // 64 new bytes need a map of 9 entries, 144 bytes: one KB, not none.
    const ScratchFailure cases[] = {
        {platform::Operation::MAP, DiskFull, util::ERR_DISK_SPACE.Number, "(1K needed)"},
        {platform::Operation::OPEN, DiskFull, util::ERR_DISK_SPACE.Number, "(1K needed)"},
        {platform::Operation::MAP, GeneralFailure, util::ERR_SCRATCH_FILE.Number, ".tmp'"},
        {platform::Operation::OPEN, GeneralFailure, util::ERR_SCRATCH_FILE.Number,
         "kmd????.tmp'\n    (system error 31)"},
    };
    for (const ScratchFailure& failure : cases) {
        // The recorded text is shared by all cases; left in place, an earlier message could
        // satisfy the search below.
        printed.clear();
        platform::Machine.FailsWith = failure.SystemError;
        platform::Machine.Fails = [&](platform::Operation operation) {
            return operation == failure.Refused;
        };
        const int error = test::ErrorOf([] { OpenBlockMap(64); });
        // Lifts the fault before the checks and before the next case sets its own.
        platform::Machine = {};
        EXPECT_EQ(error, failure.Error) << printed;
        EXPECT_NE(printed.find(failure.Text), std::string::npos) << printed;
        // A failed attempt must leave no scratch file behind, whichever operation was refused.
        EXPECT_TRUE(Folder.ScratchFiles().empty()) << printed;
    }
}

}  // namespace
}  // namespace kolvane::diff
