// What the writers write, both readers read back, at every level and in every form; and the
// header's bytes where they can be worked out by hand.
#include <gmock/gmock.h>

#include "patchfile/patch_samples.h"
#include "settings/string_pool.h"

namespace kolvane::patchfile::test {
namespace {

namespace PatchFlag = settings::PatchFlag;
namespace PatchFlag2 = settings::PatchFlag2;

class PatchFormat : public CallFixture {
protected:
    PatchFormat() { settings::CreateTextSets(); }
};

TEST_F(PatchFormat, WhatIsWrittenReadsBackAtEveryLevelAndInEveryForm) {
    for (const Case& c : AllCases()) {
        SCOPED_TRACE(Describe(c));
        UseForms(c);
        PatchFileHeader header = SampleHeader();
        std::vector<SampleEntry> entries = SampleEntries();
        const std::string file = WriteSamplePatch(header, entries);

        const PatchFileHeader expectedHeader = ExpectedHeader(SampleHeader(), c);
        std::vector<SampleEntry> expected;
        expected.reserve(entries.size());
        for (const SampleEntry& entry : entries) {
            expected.push_back(ExpectedEntry(entry, c));
        }

        const applier::Patch applied = applier::ReadPatch(file);
        ExpectSameHeader(expectedHeader, applied.Head);
        ASSERT_EQ(applied.Entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectSameEntry(expected[i], applied.Entries[i]);
        }

        const LibraryRead read = ReadWithLibrary(file);
        ASSERT_TRUE(read.ReachedEnd);
        EXPECT_THAT(Warnings, ::testing::IsEmpty());
        ExpectSameHeader(expectedHeader, *read.Header);
        ASSERT_EQ(read.Entries.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectSameEntry(expected[i], read.Entries[i], read.Versions[i]);
        }
    }
}

/// The fixed part of a header whose fields hold their own offsets, where they are wide enough.
PatchFileHeader FixedOnly(u16 level, u16 flags) {
    PatchFileHeader h;
    h.Version = level;
    h.Flags = flags;
    h.ExtFlags = 0x00010000;
    h.Behaviour = 0xBBBB;
    h.Behaviour2 = 0xCCCC;
    h.Totals = {.MaxEntryAmount = 0x11111111,
                .SumEntryAmount = 0x22222222,
                .SumEntryAmount2 = 0x33333333,
                .EntryCount = 0x44444444};
    h.DefaultValue44 = 0x5555;
    h.Flags2 = PatchFlag2::ENTRY_COUNT;
    return h;
}

std::string Hex(const util::ByteBuffer& bytes) {
    std::string text;
    for (const u8 b : bytes) {
        static constexpr char digits[] = "0123456789ABCDEF";
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

TEST_F(PatchFormat, FixedPartAsWorkedOutByHand) {
    const struct {
        u16 Level;
        u16 Flags;
        std::string Bytes;
    } cases[] = {
        {900, PatchFlag::EXT_FLAGS,
         "4B2A"
         "8403"
         "0080"
         "00000100"
         "BBBB"
         "CCCC"
         "11111111"
         "22222222"
         "33333333"
         "5555"
         "0000"
         "0400"
         "44444444"
         "00000000"},
        {800, PatchFlag::EXT_FLAGS,
         "4B2A"
         "2003"
         "0080"
         "00000100"
         "BBBB"
         "11111111"
         "22222222"
         "33333333"
         "5555"
         "0000"
         "0400"
         "44444444"
         "00000000"},
        {600, PatchFlag::EXT_FLAGS,
         "4B2A"
         "5802"
         "0080"
         "00000100"
         "BBBB"
         "11111111"
         "22222222"
         "5555"
         "0000"
         "0400"
         "44444444"
         "00000000"},
        {600, 0,
         "4B2A"
         "5802"
         "0000"
         "BBBB"
         "11111111"
         "22222222"
         "5555"
         "0000"
         "0400"
         "44444444"
         "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Level);
        PatchFileHeader header = FixedOnly(c.Level, c.Flags);
        EXPECT_EQ(Hex(EncodePatchHeader(header)), c.Bytes);
    }
    // Where the appending calls rewrite the totals.
    EXPECT_EQ(TotalsOffsetsOf(900, PatchFlag::EXT_FLAGS, PatchFlag2::ENTRY_COUNT).MaxEntryAmount,
              14u);
    EXPECT_EQ(TotalsOffsetsOf(900, PatchFlag::EXT_FLAGS, PatchFlag2::ENTRY_COUNT).EntryCount, 32u);
    EXPECT_EQ(TotalsOffsetsOf(800, PatchFlag::EXT_FLAGS, PatchFlag2::ENTRY_COUNT).MaxEntryAmount,
              12u);
    EXPECT_EQ(TotalsOffsetsOf(800, PatchFlag::EXT_FLAGS, PatchFlag2::ENTRY_COUNT).EntryCount, 30u);
    EXPECT_EQ(TotalsOffsetsOf(600, 0, PatchFlag2::ENTRY_COUNT).MaxEntryAmount, 8u);
    EXPECT_EQ(TotalsOffsetsOf(600, 0, PatchFlag2::ENTRY_COUNT).EntryCount, 22u);
    EXPECT_EQ(TotalsOffsetsOf(600, 0, 0).EntryCount, 0u);
}

TEST_F(PatchFormat, BlocksInTheirOrderAsWorkedOutByHand) {
    PatchFileHeader h = FixedOnly(900, PatchFlag::EXT_FLAGS | PatchFlag::PASSWORD);
    h.Flags2 |= PatchFlag2::KEY_BLOCK | PatchFlag2::TEMP_DIR | PatchFlag2::HEADER_STRINGS;
    h.TempDir = u"T";
    h.HeaderStrings = {u"H"};
    h.Password = u"ab";
    const util::ByteBuffer bytes = EncodePatchHeader(h);
    ASSERT_GT(bytes.size(), 40u);
    // No first script, no root key, then an empty second script; HeaderStrings before TempDir;
    // the password's three bytes, NUL included, scrambled.
    EXPECT_EQ(Hex(util::ByteBuffer(bytes.begin() + 40, bytes.end())),
              "00"
              "00"
              "00"
              "0100"
              "024800"
              "025400"
              "03" +
                  Hex({ScramblePasswordByte('a', 0), ScramblePasswordByte('b', 1),
                       ScramblePasswordByte(0, 2)}));
    EXPECT_NE(ScramblePasswordByte('a', 0), 'a');
    EXPECT_NE(ScramblePasswordByte('a', 0), ScramblePasswordByte('a', 1));

    // 254 characters: L = 255 takes the escape.
    h.Password = FNString(254, u'p');
    const util::ByteBuffer longer = EncodePatchHeader(h);
    EXPECT_EQ(Hex(util::ByteBuffer(longer.begin() + 51, longer.begin() + 54)), "FFFF00");
    EXPECT_EQ(longer.size(), 54u + 255);
}

TEST_F(PatchFormat, HeaderAnnouncesOnlyBlocksThatHaveData) {
    // Bits that last for the process, with nothing behind them.
    settings::Process.PatchFlags2 = PatchFlag2::INSTALLER_STRINGS | PatchFlag2::TEMP_DIR |
                                    PatchFlag2::HEADER_STRINGS | PatchFlag2::DO_BEFORE |
                                    PatchFlag2::RECYCLE_BIN;
    settings::Process.MsiInfo = {std::nullopt, u"second", u"third"};
    settings::Process.HeaderStrings = {std::nullopt, u"second"};
    PatchFileHeader bare = BuildPatchHeader();
    EXPECT_EQ(bare.Flags2 & (PatchFlag2::INSTALLER_STRINGS | PatchFlag2::TEMP_DIR |
                             PatchFlag2::HEADER_STRINGS | PatchFlag2::DO_BEFORE),
              0);
    EXPECT_TRUE(HasAny(bare.Flags2, PatchFlag2::RECYCLE_BIN | PatchFlag2::ENTRY_COUNT));
    const applier::Patch readBare =
        applier::ReadPatch(AsString(EncodePatchHeader(bare)) + std::string("\x00\x10", 2));
    EXPECT_TRUE(readBare.Head.InstallerStrings.empty());

    // A gap among the installer strings keeps its place as an empty string.
    settings::Process.MsiInfo = {u"first", std::nullopt, u"third"};
    settings::Process.TempDir = u"C:\\TMP";
    PatchFileHeader gap = BuildPatchHeader();
    EXPECT_EQ(gap.MsiInfo, (std::vector<FNString>{u"first", u"", u"third"}));
    const applier::Patch readGap =
        applier::ReadPatch(AsString(EncodePatchHeader(gap)) + std::string("\x00\x10", 2));
    EXPECT_EQ(readGap.Head.InstallerStrings,
              (std::vector<std::u16string>{u"first", u"", u"third"}));
    EXPECT_EQ(readGap.Head.TempDir, u"C:\\TMP");
}

TEST_F(PatchFormat, LevelIsCappedAndNeverThatOfTheOldLayout) {
    const struct {
        u32 Requested;
        u16 Written;
    } cases[] = {{210, 211}, {211, 211}, {899, 899}, {900, 900}, {5000, 900}};
    for (const auto& c : cases) {
        settings::Call.PatchFormat = c.Requested;
        EXPECT_EQ(BuildPatchHeader().Version, c.Written);
        EXPECT_EQ(settings::Call.PatchFormat, c.Written);
    }
    // Long names are announced exactly when entries carry them.
    settings::Call.LongNamesInPatch = false;
    settings::Call.ExtFlags = settings::ExtFlag::LONG_NAMES;
    EXPECT_EQ(BuildPatchHeader().ExtFlags, 0u);
    settings::Call.LongNamesInPatch = true;
    settings::Call.ExtFlags = 0;
    EXPECT_EQ(BuildPatchHeader().ExtFlags, settings::ExtFlag::LONG_NAMES);
}

TEST_F(PatchFormat, EntryWordsFollowLevelAndFormat) {
    PatchEntryRecord e;
    e.Type = EntryType::PATCH_ADD;
    e.EntryFlags = EntryFlag::BEHAVIOUR | EntryFlag::BEHAVIOUR2 | EntryFlag::NAME |
                   EntryFlag::SYSTEM | EntryFlag::COMMANDS | EntryFlag::BYTE_CHECKSUMS;
    e.EntryFlags2 = settings::BehaviourBit::MEMBERSHIP;
    e.Behaviour2 = 1;
    e.EntryName = u"X";
    e.Body.FileItems[settings::NEW] = {{.Name = "X", .Size = 300}};
    const auto words = [&](u32 level, settings::InterfaceFormat format) {
        const util::ByteBuffer bytes = EncodePatchEntry(e, {.Level = level, .Format = format});
        return Hex(util::ByteBuffer(bytes.begin(), bytes.begin() + 6));
    };
    using settings::InterfaceFormat;
    // type 2, flags 0xAC6 / 0x2C6; behaviour; Behaviour2 or the name.
    EXPECT_EQ(words(900, InterfaceFormat::PATCH),
              "C62A"
              "0004"
              "0100");
    EXPECT_EQ(words(899, InterfaceFormat::PATCH),
              "C622"
              "0004"
              "0258");
    EXPECT_EQ(words(799, InterfaceFormat::PATCH),
              "C622"
              "0000"
              "0258");
    // Format 1: no name, system or commands, but both behaviour words.
    EXPECT_EQ(words(900, InterfaceFormat::WIDE_ENTRY),
              "4228"
              "0004"
              "0100");
    e.EntryFlags &= ~EntryFlag::BEHAVIOUR2;
    EXPECT_EQ(words(900, InterfaceFormat::WIDE_ENTRY),
              "4228"
              "0004"
              "0000");
    // Format 2: neither behaviour word, and one size in place of each item.
    const util::ByteBuffer minimal =
        EncodePatchEntry(e, {.Level = 900, .Format = InterfaceFormat::MINIMAL_ENTRY});
    EXPECT_EQ(Hex(minimal),
              "4020"
              "00000000000000000000"
              "01"
              "0000000000000000"
              "412C");
    const applier::Entry bare = applier::ReadBareEntry(AsString(minimal), {.Level = 900}, true);
    EXPECT_EQ(bare.Content.Items[1].at(0).Size, 300u);
}

TEST_F(PatchFormat, TotalsCountEachEntryOnce) {
    settings::PatchTotals totals;
    PatchEntryRecord add;
    add.Type = EntryType::PATCH_ADD;
    add.Body.FileItems[settings::NEW] = {{.Size = 100}, {.Size = 50}};
    CountPatchEntry(totals, add);
    PatchEntryRecord modify;
    modify.Type = EntryType::PATCH_MODIFY;
    modify.Body.FileItems[settings::OLD] = {{.Size = 400}};
    modify.Body.FileItems[settings::NEW] = {{.Size = 300}};
    CountPatchEntry(totals, modify);
    PatchEntryRecord history;
    history.Type = EntryType::PATCH_HISTORY;
    CountPatchEntry(totals, history);
    CountPatchEntry(totals, PatchEntryRecord{});  // the end marker
    PatchVersionRecord version;
    version.Kind = EntryType::PATCH_MODIFY;
    version.Body.FileItems[settings::NEW] = {{.Size = 250}};
    CountVersionRecord(totals, version);
    EXPECT_EQ(totals.EntryCount, 3u);
    EXPECT_EQ(totals.SumEntryAmount, 150u + 400 + 500);
    EXPECT_EQ(totals.SumEntryAmount2, 150u + 400 + 500);
    EXPECT_EQ(totals.MaxEntryAmount, 500u);
}

}  // namespace
}  // namespace kolvane::patchfile::test
