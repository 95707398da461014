// The reader against files that are old, foreign, cut short or damaged.
#include <gmock/gmock.h>

#include "patchfile/patch_samples.h"
#include "settings/string_pool.h"

namespace kolvane::patchfile::test {
namespace {

using ::testing::ElementsAre;
namespace PatchFlag = settings::PatchFlag;

class PatchReaderTest : public CallFixture {
protected:
    PatchReaderTest() { settings::CreateTextSets(); }

    /// The sample patch in the forms of the case.
    std::string Sample(const Case& c) {
        UseForms(c);
        PatchFileHeader header = SampleHeader();
        std::vector<SampleEntry> entries = SampleEntries();
        return WriteSamplePatch(header, entries);
    }
};

std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (const int b : bytes) {
        text.push_back(static_cast<char>(b));
    }
    return text;
}

TEST_F(PatchReaderTest, ReadsAHandMadeFileOfTheOldLayout) {
    const std::string file = Bytes({
        0x4B, 0x2A, 0xD2, 0x00,  // level 210
        0x02, 0x42,              // Flags: comments, bit 9, and bit 14 (bit 13 today)
        0x30, 0x00,              // Behaviour
        0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,  // MaxEntryAmount, SumEntryAmount
        0x07, 0x00, 0x00, 0x00,                          // DefaultValue44, reserved
        0x04, 0x00, 0x01, 0x00, 0x00, 0x00,              // Flags2: EntryCount 1
        0x00, 0x00, 0x00, 0x00,                          // reserved
        0x01, 0x00, 0x04, 'S', 'U', 'B', 0x00,           // the directory list
        0x01, 0x00, 0x03, 'H', 'i', 0x00,                // the comment list
        // A delete entry whose bit 7 had another meaning: no SystemIndex follows.
        0xC0, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,              // flags, reserved, OldCount
        'O', 'L', 'D', '.', 'D', 'L', 'L', 0, 0, 0, 0, 0, 0, 0,      // Name
        0x20, 0x00, 0x05, 0x00, 0x00, 0x00, 0x21, 0x43, 0x65, 0x87,  // attributes, size, stamp
        1, 2, 3, 0, 0, 0, 4, 0, 0, 0,                                // checksum
        0x00, 0x10,                                                  // the end marker
    });
    settings::Call.LongNamesInPatch = false;
    util::LongNameMode = false;
    const LibraryRead read = ReadWithLibrary(file);
    ASSERT_TRUE(read.ReachedEnd);
    EXPECT_THAT(Warnings, ::testing::IsEmpty());
    const PatchFileHeader& header = *read.Header;
    EXPECT_EQ(header.Version, 210);
    EXPECT_EQ(header.Flags,
              PatchFlag::COMMENTS | PatchFlag::DIRECTORIES | PatchFlag::ALLOW_DUPLICATES);
    EXPECT_EQ(header.ExtFlags, 0u);
    EXPECT_EQ(header.Totals.SumEntryAmount, 0x20u);
    EXPECT_EQ(header.DefaultValue44, 7);
    EXPECT_EQ(header.Totals.EntryCount, 1u);
    EXPECT_THAT(header.DirectoryNames, ElementsAre(u"SUB"));
    EXPECT_THAT(header.Comments, ElementsAre(u"Hi"));
    ASSERT_EQ(read.Entries.size(), 1u);
    const PatchEntryRecord& entry = read.Entries[0];
    EXPECT_EQ(entry.Type, EntryType::PATCH_DELETE);
    EXPECT_EQ(entry.EntryFlags, EntryFlag::BYTE_CHECKSUMS);
    EXPECT_EQ(entry.EntryName, u"OLD.DLL");
    const FileItem& item = entry.Body.FileItems[settings::OLD].at(0);
    EXPECT_EQ(item.Size, 5u);
    EXPECT_EQ(item.Written, (util::DosStamp{0x4321, 0x8765}));
    EXPECT_EQ(item.Checksum, (util::FileChecksum{1, 2, 3, 4}));
}

TEST_F(PatchReaderTest, RefusesOtherFilesBeforeReadingOn) {
    const struct {
        std::string File;
        int Warning;
    } cases[] = {
        {Bytes({0x4B, 0x2B, 0x84, 0x03}), 40},
        {Bytes({0x4B, 0x2A, 0x85, 0x03}), 22},                             // level 901
        {Bytes({0x4B, 0x2A, 0x84, 0x03, 0x00, 0x80, 0x01, 0, 1, 0}), 52},  // platform 1
        {Bytes({0x4B, 0x2A, 0xD2, 0x00, 0x00, 0x08}), 52},  // level 210, platform in bits 11-13
        {Bytes({0x4B}), 21},
    };
    for (const auto& c : cases) {
        Warnings.clear();
        EXPECT_FALSE(ReadWithLibrary(c.File).Header);
        EXPECT_THAT(Warnings, ElementsAre(c.Warning));
    }
    // Levels other than 210 have no layout of their own.
    settings::Call.LongNamesInPatch = false;
    Warnings.clear();
    const std::string level100 = Bytes({
        0x4B, 0x2A, 0x64, 0x00, 0x00, 0x00,  // magic, level 100, Flags
        0x00, 0x00, 0,    0,    0,    0,
        0,    0,    0,    0,  // Behaviour, MaxEntryAmount, SumEntryAmount
        0,    0,    0,    0,    0x00, 0x00,
        0,    0,    0,    0,  // Value44, reserved, Flags2, reserved
        0x00, 0x10,           // the end marker
    });
    EXPECT_TRUE(ReadWithLibrary(level100).ReachedEnd);
    EXPECT_THAT(Warnings, ::testing::IsEmpty());
}

TEST_F(PatchReaderTest, APatchCutAtAnyByteIsCorrupted) {
    for (const Case& c : {Case{900, true, true}, Case{600, false, false}}) {
        SCOPED_TRACE(Describe(c));
        const std::string file = Sample(c);
        ASSERT_TRUE(ReadWithLibrary(file).ReachedEnd);
        for (std::size_t length = 0; length < file.size(); ++length) {
            Warnings.clear();
            const LibraryRead read = ReadWithLibrary(file.substr(0, length));
            EXPECT_FALSE(read.ReachedEnd) << length;
            EXPECT_THAT(Warnings, ElementsAre(21)) << length;
        }
    }
}

/// Finds `pattern` in `file`, and puts `replacement` in its place.
std::string Replaced(std::string file, const std::string& pattern, const std::string& replacement) {
    const std::size_t at = file.find(pattern);
    EXPECT_NE(at, std::string::npos);
    return file.replace(at, pattern.size(), replacement);
}

TEST_F(PatchReaderTest, CountsLengthsAndIndicesAreChecked) {
    settings::Call.LongNamesInPatch = false;
    settings::Call.PackedStrings = false;
    settings::Call.PatchFormat = 900;
    PatchFileHeader header;
    header.Version = 900;
    header.Flags = PatchFlag::EXT_FLAGS | PatchFlag::DIRECTORIES;
    header.Flags2 = settings::PatchFlag2::ENTRY_COUNT;
    header.DirectoryNames = {u"ONE"};
    const std::string head = AsString(EncodePatchHeader(header));

    PatchEntryRecord entry;
    entry.Type = EntryType::PATCH_ADD;
    entry.EntryFlags = EntryFlag::BEHAVIOUR | EntryFlag::NAME | EntryFlag::RANGES;
    entry.EntryFlags2 = settings::WithDirectoryKind(0, settings::DirectoryKind::ADD_TO_DIR);
    entry.EntryName = u"NAMED";
    entry.DirId = 0;
    entry.Body.FileItems[settings::NEW] = {{.Name = "A.TXT", .Size = 3}};
    entry.Body.Ranges[settings::NEW] = {{.FileIndex = 0, .Position = 0x15, .Length = 0x22}};
    entry.Body.StoredLength = 3;
    const std::string good =
        head + AsString(EncodePatchEntry(entry, CurrentForms())) + "abc" + Bytes({0x00, 0x10});
    ASSERT_TRUE(ReadWithLibrary(good).ReachedEnd);
    // The bytes after the name: DirId 0, then the old side's 0 ranges and the new side's 1.
    const std::string tail = Bytes({0x00, 0x00, 0x01, 0x00, 0x15, 0x22});

    const std::string damaged[] = {
        Replaced(good, tail, Bytes({0x01, 0x00, 0x01, 0x00, 0x15, 0x22})),  // DirId past the list
        Replaced(good, tail, Bytes({0x81, 0x00, 0x01, 0x00, 0x15, 0x22})),  // a negative DirId
        Replaced(good, tail, Bytes({0x00, 0x81, 0x01, 0x00, 0x15, 0x22})),  // a negative count
        Replaced(good, tail, Bytes({0x00, 0x78, 0xFF, 0xFF, 0xFF, 0x7F})),  // a count too large
        Replaced(good, tail, Bytes({0x00, 0x00, 0x01, 0x01, 0x15, 0x22})),  // a range of file 1
        Replaced(good, Bytes({3, 0, 0, 0, 'A', '.'}), Bytes({6, 0, 0, 0, 'A', '.'})),  // data
        Replaced(good, Bytes({0x06, 'N', 'A', 'M'}), Bytes({0xFF, 0x05, 0x01, 'M'})),  // length
        good.substr(0, good.size() - 1) + "\x70",  // an end marker of type 7
    };
    for (const std::string& file : damaged) {
        Warnings.clear();
        EXPECT_FALSE(ReadWithLibrary(file).ReachedEnd);
        EXPECT_THAT(Warnings, ElementsAre(21));
    }
}

TEST_F(PatchReaderTest, DamagedBytesAnywhereAreReadOrRefused) {
    const std::string file = Sample({900, true, true});
    u32 x = 1;
    auto next = [&x] {
        x = x * 1103515245 + 12345;
        return x >> 16;
    };
    int refused = 0;
    for (int round = 0; round < 800; ++round) {
        std::string damaged = file;
        for (u32 flips = 1 + next() % 3; flips > 0; --flips) {
            damaged[next() % damaged.size()] = static_cast<char>(next());
        }
        Warnings.clear();
        const LibraryRead read = ReadWithLibrary(damaged);
        if (!read.ReachedEnd) {
            ++refused;
            ASSERT_EQ(Warnings.size(), 1u) << round;
            EXPECT_THAT(Warnings[0], ::testing::AnyOf(21, 22, 40, 52)) << round;
        }
    }
    EXPECT_GT(refused, 50);
}

TEST_F(PatchReaderTest, LongNamesAreTakenOrGivenByTheBuild) {
    // A file with long names, read by a build without them.
    const std::string withLongNames = Sample({900, false, true});
    settings::Call.LongNamesInPatch = false;
    const LibraryRead dropped = ReadWithLibrary(withLongNames);
    ASSERT_TRUE(dropped.ReachedEnd);
    const PatchEntryRecord& add = dropped.Entries.at(0);
    EXPECT_EQ(add.DirIdLong, add.DirId);
    EXPECT_EQ(add.Body.FileItems[settings::NEW].at(0).LongName, u"");

    // A file without them, read by a build with them: each name stands in for the long one.
    const std::string without = Sample({900, false, false});
    settings::Call.LongNamesInPatch = true;
    const LibraryRead given = ReadWithLibrary(without);
    ASSERT_TRUE(given.ReachedEnd);
    const FileItem& item = given.Entries.at(0).Body.FileItems[settings::NEW].at(0);
    EXPECT_EQ(item.LongName, u"NEW.EXE");
    EXPECT_EQ(item.Created, item.Written);
    EXPECT_EQ(item.Accessed, item.Written);
}

}  // namespace
}  // namespace kolvane::patchfile::test
