// Add, delete and temporary-file entries, read back by the tests' own reader.
#include "output/file_entries.h"

#include <gmock/gmock.h>

#include "fileset/byte_handling.h"
#include "fileset/existing.h"
#include "fileset/fileset_fixture.h"
#include "patchfile/patch_file.h"
#include "platform/posix/simulation.h"
#include "support/applier/patch_reader.h"
#include "util/checksum.h"

namespace kolvane::output {
namespace {

using namespace kolvane::test;
using settings::NEW;
using settings::OLD;

// The tests make an action from small files, hand it to one of the entry writers and mostly read
// the finished patch back. Compression is off, so an entry's data can be compared with the plain
// bytes of the files.
class FileEntriesTest : public FileSetFixture {
protected:
    FileEntriesTest() {
        settings::Call.PatchName = u"OUT";
        settings::Call.Compress = false;
    }
    // A Fails hook can hold references to locals of its test. An ASSERT that returns early skips
    // the resets in the test body, so the hook is dropped here as well.
    ~FileEntriesTest() override { platform::Machine = {}; }

    // Checks that the list holds a single action: it has a head, and the head has no successor.
    // The action is returned by value, so a change made through ChangeAction shows up only after
    // another call.
    static fileset::ActionEntry OnlyAction() {
        const fileset::ActionPos head = fileset::ActionHead();
        EXPECT_NE(head, swapix::SXNone);
        const fileset::ActionEntry action = fileset::LoadAction(head);
        EXPECT_EQ(action.Next, swapix::SXNone);
        return action;
    }

    // Closing comes first, because the reader works on the finished file on disk. The name is the
    // constructor's PatchName with the patch extension.
    static applier::Patch Closed() {
        patchfile::ClosePatchFile();
        return applier::ReadPatch(ReadWholeFile("OUT.KVN"));
    }

    /// The checksum that an item stores.
    static std::array<u8, 10> Stored(std::string_view contents) {
        util::FileChecksum sum;
        util::AppendToChecksum(sum, AsBytes(contents));
        std::array<u8, 10> bytes;
        // Takes the checksum's ten bytes as they lie in memory, so that they compare directly with
        // the array the reader gives for an item.
        std::memcpy(bytes.data(), &sum, bytes.size());
        return bytes;
    }

    /// A FILE statement in a block whose ranges are `ranges`.
    static void FileWithRanges(const std::string& spec,
                               const std::vector<fileset::ByteHandling>& ranges) {
        // Ranges wait in the block's pending list for the FILE statement, so the block has to be
        // set up before Run. The reset afterwards keeps them from reaching a later statement.
        settings::Block.InsideFileBlock = true;
        for (const fileset::ByteHandling& range : ranges) {
            fileset::AddByteHandling(settings::Block.PendingByteHandling, range);
        }
        Run("FILE " + spec);
        settings::Block = {};
    }
};

TEST_F(FileEntriesTest, AnAddCarriesItsFilesBackToBack) {
    Scan({}, {{"A.DAT", "first file"}, {"B.DAT", "second"}});
    fileset::ClaimedFiles group;
    // Sets up by hand the state of an open group. The specs add their claims to `group`, and
    // CreateAction then turns both files into one action.
    settings::Block.InsideFileBlock = true;
    settings::Block.GroupMode = true;
    settings::Block.EntryName = u"BOTH";
    fileset::ProcessAddList(std::vector<FNString>{u"A.DAT", u"B.DAT"}, &group);
    fileset::CreateAction(fileset::ActionCode::ACTION_COMPARE, group);
    settings::Block = {};
    const std::optional<EntrySizes> sizes = WriteAddPatch(OnlyAction());
    ASSERT_TRUE(sizes);
    // 10 bytes of "first file" and 6 of "second". The header's sum and the entry's data length
    // must come to the same 16.
    EXPECT_EQ(sizes->InputSize, 16u);

    const applier::Patch patch = Closed();
    EXPECT_EQ(patch.Head.EntryCount, 1u);
    EXPECT_EQ(patch.Head.SumEntryAmount, 16u);
    ASSERT_EQ(patch.Entries.size(), 1u);
    const applier::Entry& entry = patch.Entries[0];
    EXPECT_EQ(entry.Type, 2);
    EXPECT_EQ(entry.Content.DataLength, 16u);
    EXPECT_EQ(entry.Content.Data, "first filesecond");
    ASSERT_EQ(entry.Content.Items[NEW].size(), 2u);
    EXPECT_EQ(entry.Content.Items[NEW][0].Checksum, Stored("first file"));
    EXPECT_EQ(entry.Content.Items[NEW][1].Checksum, Stored("second"));
    // PatchSize is what the entry takes up in the file: the file's size without the header and
    // without the two-byte end mark after the last entry.
    EXPECT_EQ(sizes->PatchSize, ReadWholeFile("OUT.KVN").size() - patch.Head.Length - 2);
}

TEST_F(FileEntriesTest, AnAddOverIdenticalFilesWritesNothing) {
    Scan({{"A.DAT", "same"}}, {{"A.DAT", "same"}});
    settings::Call.AddCheckDefault = true;
    Run("FILE A.DAT");
    // The check finds both files equal and the writer returns no sizes. It has not opened the
    // patch file by then, so a skipped add does not start a patch.
    EXPECT_EQ(WriteAddPatch(OnlyAction()), std::nullopt);
    EXPECT_FALSE(patchfile::IsPatchFileOpen());
}

TEST_F(FileEntriesTest, AnAddIsSkippedOnlyWhenEveryFileIsTheSame) {
    Scan({{"A.DAT", "same"}, {"B.DAT", "old"}}, {{"A.DAT", "same"}, {"B.DAT", "new"}});
    settings::Call.AddCheckDefault = true;
    fileset::ClaimedFiles group;
    settings::Block.InsideFileBlock = true;
    settings::Block.GroupMode = true;
    settings::Block.EntryName = u"BOTH";
    fileset::ProcessFileSpecs(std::vector<FNString>{u"A.DAT", u"B.DAT"}, &group);
    fileset::CreateAction(fileset::ActionCode::ACTION_COMPARE, group);
    settings::Block = {};
    // Both old files must belong to the action. Otherwise the entry might be written because an
    // old file is absent and not because B.DAT differs.
    ASSERT_EQ(OnlyAction().FileCount[OLD], 2u);
    ASSERT_TRUE(WriteAddPatch(OnlyAction()));
    // A.DAT is unchanged but copied all the same: the group is written as a whole, 4 + 3 bytes.
    EXPECT_EQ(Closed().Entries.at(0).Content.Data, "samenew");
}

TEST_F(FileEntriesTest, AFileThatTheAddCheckCannotOpenOrReadIsAChecksumError) {
    Scan({{"A.DAT", "same"}}, {{"A.DAT", "same"}});
    settings::Call.AddCheckDefault = true;
    Run("FILE A.DAT");
    const fileset::ActionEntry action = OnlyAction();
    // The check opens the old file and the new one, then reads each.
    for (const auto& [op, n] : {std::pair{platform::Operation::OPEN, 1},
                                {platform::Operation::OPEN, 2},
                                {platform::Operation::READ, 1},
                                {platform::Operation::READ, 2}}) {
        // Counts calls of one kind: the operation is tested first, so other calls do not raise the
        // count. With OPEN and 2, the old file opens and the new one fails.
        int count = 0;
        platform::Machine.Fails = [&](platform::Operation asked) {
            return asked == op && ++count == n;
        };
        EXPECT_EQ(ErrorOf([&] { WriteAddPatch(action); }), 14)
            << (op == platform::Operation::OPEN ? "open " : "read ") << n;
        // Drops the hook before `count`, to which it refers, goes out of scope.
        platform::Machine = {};
    }
    // With nothing failing, the same action is skipped as identical, so the errors above came from
    // the injected failures and not from the files.
    EXPECT_EQ(WriteAddPatch(action), std::nullopt);
}

TEST_F(FileEntriesTest, AnAddOverFilesWithEqualChecksumsIsWritten) {
    // One bit flipped at two places 930 bytes apart: the checksums agree, the files do not.
    std::string changed = RandomBytes(2000, 9);
    // Copied before the flips, to serve as the old file.
    const std::string original = changed;
    changed[10] ^= 0x01;
    changed[940] ^= 0x01;
    // The premise of the test. If the checksums differed, a check that compared nothing but
    // checksums would pass as well.
    ASSERT_EQ(Stored(original), Stored(changed));
    Scan({{"A.DAT", original}}, {{"A.DAT", changed}});
    settings::Call.AddCheckDefault = true;
    Run("FILE A.DAT");
    ASSERT_TRUE(WriteAddPatch(OnlyAction()));
    const applier::Patch patch = Closed();
    ASSERT_EQ(patch.Entries.size(), 1u);
    EXPECT_EQ(patch.Entries[0].Type, 2);
    // The entry lists no old item, although the check has read the old file.
    EXPECT_THAT(patch.Entries[0].Content.Items[OLD], ::testing::IsEmpty());
    EXPECT_EQ(patch.Entries[0].Content.Data, changed);
}

TEST_F(FileEntriesTest, ChecksumsLeaveOutTheRangesThatAreNotCompared) {
    Scan({{"A.DAT", "0123456789"}}, {{"A.DAT", "abcdefghij"}});
    // A range has one position in the old file and one in the new. For RETAIN they are 0 and 6, so
    // a checksum of the new file that used the old position would blank "abc" instead of "ghi".
    FileWithRanges("A.DAT", {{.Type = fileset::ByteHandlingType::BYTE_HANDLING_READ,
                              .Position = 1,
                              .Length = 2,
                              .NewPosition = 1,
                              .InputFile = u"SERIAL.DAT"},
                             {.Type = fileset::ByteHandlingType::BYTE_HANDLING_RETAIN,
                              .Position = 0,
                              .Length = 3,
                              .NewPosition = 6}});
    // Turns the add check on for this action alone. Bytes outside the ranges differ, such as '3'
    // and 'd' at offset 3, so the entry is still written.
    fileset::ChangeAction(fileset::ActionHead(),
                          [](fileset::ActionEntry& a) { a.AddCheck = true; });
    ASSERT_TRUE(WriteAddPatch(OnlyAction()));
    const applier::Patch patch = Closed();
    const applier::Entry& entry = patch.Entries.at(0);
    // READ at 1 and RETAIN at its new position 6 count as zeros.
    EXPECT_EQ(entry.Content.Items[NEW].at(0).Checksum, Stored(std::string("a\0\0def\0\0\0j", 10)));
    ASSERT_EQ(entry.Content.Ranges[NEW].size(), 2u);
    EXPECT_EQ(entry.Content.Ranges[NEW][1].Position, 6u);
}

TEST_F(FileEntriesTest, ADeleteChecksumIgnoresItsIgnoredBytes) {
    Scan({{"OLD.DAT", "keep.IGNORED.keep"}}, {});
    settings::Block.InsideFileBlock = true;
    // Position 5 and length 7 cover the word IGNORED, bytes 5 to 11 of 17. The five bytes on
    // either side stay in the checksum.
    fileset::AddByteHandling(
        settings::Block.PendingByteHandling,
        {.Type = fileset::ByteHandlingType::BYTE_HANDLING_IGNORE, .Position = 5, .Length = 7});
    Run("DELETE OLD.DAT");
    settings::Block = {};
    WriteDeletePatch(OnlyAction());
    // Held in a local because `entry` refers into it.
    const applier::Patch patch = Closed();
    const applier::Entry& entry = patch.Entries.at(0);
    EXPECT_EQ(entry.Type, 3);
    EXPECT_EQ(entry.Content.Items[OLD].at(0).Checksum,
              Stored(std::string("keep.\0\0\0\0\0\0\0.keep", 17)));
    // Ignored bytes still count towards the amount: 17, not 10.
    EXPECT_EQ(patch.Head.SumEntryAmount, 17u);
    EXPECT_THAT(entry.Content.Data, ::testing::IsEmpty());
}

TEST_F(FileEntriesTest, ATemporaryFileIsNamedInCapitalsAndCopied) {
    WriteWholeFile("setup.tmp", "temporary");
    for (const bool longNames : {false, true}) {
        SCOPED_TRACE(longNames);
        // Each pass is a call of its own, with new data sets and the constructor's settings given
        // again, so that OnlyAction finds one action in each.
        EndCall();
        BeginCall();
        fileset::CreateDataSets();
        settings::Call.PatchName = u"OUT";
        settings::Call.Compress = false;
        settings::Call.LongNamesInPatch = longNames;
        fileset::ProcessTempFiles(std::vector<FNString>{u"setup.tmp"});
        const EntrySizes sizes = WriteTempFileEntry(OnlyAction());
        EXPECT_EQ(sizes.InputSize, 9u);
        const applier::Patch patch = Closed();
        const applier::Entry& entry = patch.Entries.at(0);
        EXPECT_EQ(entry.Type, 6);
        // Without a short name on the volume, the listing's name is the long one.
        EXPECT_EQ(entry.Content.Items[NEW].at(0).Name, "SETUP.TMP");
        // The long name keeps the file's own case and is filled in only when the call asks for
        // long names.
        EXPECT_EQ(entry.Content.Items[NEW].at(0).LongName, longNames ? u"setup.tmp" : u"");
        EXPECT_EQ(entry.Content.Items[NEW].at(0).Size, 9u);
        EXPECT_EQ(entry.Content.Data, "temporary");
    }
}

TEST_F(FileEntriesTest, FilesThatVanishOrChangeEndTheCall) {
    WriteWholeFile("setup.tmp", "temporary");
    fileset::ProcessTempFiles(std::vector<FNString>{u"setup.tmp"});
    // The file exists when the action is made and is gone when its entry is written. That gives
    // 17, while a size that changed gives 25 below.
    std::filesystem::remove("setup.tmp");
    EXPECT_EQ(ErrorOf([] { WriteTempFileEntry(OnlyAction()); }), 17);

    EndCall();
    BeginCall();
    settings::CreateSystemSet();
    settings::CreateDirectoryList();
    fileset::CreateDataSets();
    settings::Call.PatchName = u"OUT";
    Scan({}, {{"GROWN.DAT", "short"}});
    Run("ADD GROWN.DAT");
    // Changed between the scan and the copy: the entry would not match its own item.
    WriteWholeFile("new/GROWN.DAT", "not so short");
    EXPECT_EQ(ErrorOf([] { WriteAddPatch(OnlyAction()); }), 25);
    // Too few bytes are refused like too many: 4 here and 12 before, against the 5 that were
    // scanned.
    WriteWholeFile("new/GROWN.DAT", "shor");
    EXPECT_EQ(ErrorOf([] { WriteAddPatch(OnlyAction()); }), 25);
}

TEST_F(FileEntriesTest, AReadErrorWhileCopyingEndsTheCall) {
    // The loop at the end takes the last three reads to be the copy's, so the file has to be large
    // enough for that many.
    Scan({}, {{"A.DAT", std::string(100000, 'a')}});
    Run("ADD A.DAT");
    const fileset::ActionEntry action = OnlyAction();
    int reads = 0;
    // Lets everything pass and just counts the reads, to learn how many an undisturbed write
    // makes.
    platform::Machine.Fails = [&](platform::Operation op) {
        reads += op == platform::Operation::READ;
        return false;
    };
    ASSERT_TRUE(WriteAddPatch(action));
    patchfile::ClosePatchFile();
    // Kept apart, since the loop resets and reuses `reads`.
    const int total = reads;
    // The copy's reads are the last ones: the checksum's come first.
    for (int n = total - 2; n <= total; ++n) {
        reads = 0;
        // Fails the n-th read alone, so the checksum's reads succeed and the error falls within
        // the copy.
        platform::Machine.Fails = [&](platform::Operation op) {
            return op == platform::Operation::READ && ++reads == n;
        };
        EXPECT_EQ(ErrorOf([&] { WriteAddPatch(action); }), 25) << n;
        platform::Machine = {};
    }
}

}  // namespace
}  // namespace kolvane::output
