// The single-entry interface formats: KolvaneBuildCompareFiles writes one bare entry, without a
// header and without an end marker, with the entry words that each format forces.
#include <string>

#include "api/build_fixture.h"
#include "support/applier/patch_reader.h"

namespace kolvane::test {
namespace {

constexpr u16 PatchMagic = 0x2A4B;
constexpr int TypeShift = 12;
constexpr u16 TypeModify = 4;
constexpr u16 FlagBehaviour = 0x002;
constexpr u16 FlagName = 0x004;
constexpr u16 FlagBehaviour2 = 0x800;

u16 Word(const std::string& bytes, std::size_t at) {
    return static_cast<u16>(static_cast<u8>(bytes[at]) | static_cast<u8>(bytes[at + 1]) << 8);
}

class SingleEntry : public BuildFixture {
protected:
    SingleEntry() {
        WriteWholeFile("old.bin", RandomBytes(5000, 1) + "the old tail");
        WriteWholeFile("new.bin", RandomBytes(5000, 1) + "the new tail, longer");
    }

    /// The file that a comparison of old.bin with new.bin makes in `format`.
    std::string Compare(u16 format, const FNCHAR* entryName = nullptr) {
        EXPECT_EQ(KolvaneBuildSetFormat(Handle, format), KOLVANE_DONE);
        const FNCHAR* oldNames[] = {u"old.bin"};
        const FNCHAR* newNames[] = {u"new.bin"};
        const FileLists files{0, 1, oldNames, 1, newNames};
        EXPECT_EQ(
            KolvaneBuildCompareFiles(Handle, nullptr, u"single", &files, entryName, KOLVANE_NONE,
                                     KOLVANE_NONE, 0, nullptr, nullptr, 0, 0, 1),
            KOLVANE_DONE);
        return ReadWholeFile("single.KVN");
    }
};

TEST_F(SingleEntry, EachFormatWritesOneBareEntryWithItsWords) {
    struct Case {
        u16 Format;
        u16 MustHave;
        u16 MustNotHave;
        applier::FileForms Forms;
    };
    // The wide format stores wide strings and long names whatever the build's settings.
    const Case cases[] = {
        {KOLVANE_FORMAT_WIDE_ENTRY, FlagBehaviour | FlagBehaviour2, FlagName, {900, true, true}},
        {KOLVANE_FORMAT_MINIMAL_ENTRY,
         0,
         FlagBehaviour | FlagName | FlagBehaviour2,
         {900, false, true}},
        {KOLVANE_FORMAT_PLAIN_ENTRY, FlagName, 0, {900, false, true}},
    };
    for (const Case& test : cases) {
        const std::string file = Compare(test.Format, u"entry");
        ASSERT_GE(file.size(), 2U);
        const u16 flags = Word(file, 0);
        EXPECT_NE(flags, PatchMagic) << test.Format;
        EXPECT_EQ(flags >> TypeShift, TypeModify) << test.Format;
        EXPECT_EQ(flags & test.MustHave, test.MustHave) << test.Format;
        EXPECT_EQ(flags & test.MustNotHave, 0) << test.Format;
        // The tests' own reader takes the file as one entry and its data, with nothing after it.
        const applier::Entry entry =
            applier::ReadBareEntry(file, test.Forms, test.Format == KOLVANE_FORMAT_MINIMAL_ENTRY);
        EXPECT_EQ(entry.Type, TypeModify) << test.Format;
    }
}

TEST_F(SingleEntry, AGroupDoesNotFitTheMinimalFormat) {
    KolvaneBuildSetFormat(Handle, KOLVANE_FORMAT_MINIMAL_ENTRY);
    const FNCHAR* names[] = {u"old.bin", u"new.bin"};
    const FileLists files{0, 2, names, 2, names};
    EXPECT_EQ(KolvaneBuildCompareFiles(Handle, nullptr, u"single", &files, nullptr, KOLVANE_NONE,
                                       KOLVANE_NONE, 0, nullptr, nullptr, 0, 0, 1),
              KOLVANE_INVALID);
    EXPECT_FALSE(FileExists("single.KVN"));
}

}  // namespace
}  // namespace kolvane::test
