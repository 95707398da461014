/*
 * Feeds command texts to ParseCommands and checks the error number, the warnings and the records
 * that the parse leaves in the streams of the global Commands. Restart opens a new call and
 * installs Record as the dispatcher, Run parses one text, and Bytes reads a stream back for
 * comparison with bytes put together by Wide and Join. Since the results live in globals, a test
 * that parses several texts calls Restart before each further one. The last test needs no call and
 * checks ParseKeyRoot and NameOfKey directly.
 */
#include "language/parser.h"

#include <gtest/gtest.h>

#include <memory>

#include "fileset/byte_handling.h"
#include "fileset/data_sets.h"
#include "language/command_records.h"
#include "language/entry_settings.h"
#include "settings/systems.h"
#include "support/call_fixture.h"

#include "line_source.h"

namespace kolvane::language {
namespace {

class Parse : public test::CallFixture {
protected:
    Parse() { Restart(); }

    /// A new call, with the error texts recorded too.
    void Restart() {
        // The old call ends before the next begins, and the data sets and streams are set up
        // inside the new one. The recorded texts are static and would otherwise carry over from
        // the test before. The dispatcher comes last, so that nothing in the earlier steps can
        // replace it.
        EndCall();
        BeginCall();
        fileset::CreateDataSets();
        ResetCommandStreams();
        ErrorTexts.clear();
        WarningTexts.clear();
        util::Messages.Dispatcher = Record;
    }

    /// The error number with which the parse of `text` ended; 0 when it succeeded.
    int Run(const std::string& text) {
        // Starts no call of its own: the text is parsed on top of whatever streams and settings
        // are there.
        ScannerState scanner{.NextLine = LinesOf(text)};
        return test::ErrorOf([&] { ParseCommands(scanner); });
    }

    /// Error texts that reached the host during the call.
    static inline std::string ErrorTexts;
    /// The printed warnings of the call, their headers included.
    static inline std::vector<std::string> WarningTexts;

    // Static, so it serves as dispatcher without an object, and what it fills must be static too.
    // Error texts are joined into one string, so a message that arrives in pieces can still be
    // searched whole, while each warning stays an item of its own. Every code is answered with
    // GO_ON, so a warning never stops the parse.
    static util::Answer Record(util::DispatcherCode code, const util::DispatcherDatum& datum) {
        if (code == util::DispatcherCode::ERROR_TEXT) {
            ErrorTexts += std::get<std::string_view>(datum);
        }
        if (code == util::DispatcherCode::WARNING) {
            const WarningRecord* record = std::get<WarningRecord*>(datum);
            Warnings.push_back(static_cast<int>(record->Number));
            std::string text;
            for (const FNCHAR* c = record->Text; *c != 0; ++c) {
                // The cast is exact for ASCII, which is all that the expected texts contain.
                text.push_back(static_cast<char>(*c));
            }
            WarningTexts.push_back(text);
        }
        return util::Answer::GO_ON;
    }

    static std::vector<u8> Bytes(swapix::SXObject& stream) {
        std::vector<u8> bytes(stream.Size);
        swapix::SXRead(stream, bytes.data(), 0, stream.Size);
        return bytes;
    }
};

/// The bytes of a wide text with its terminator.
std::vector<u8> Wide(std::string_view text) {
    // Low byte first, two bytes a character: "a" becomes 61 00 00 00 in hex. Right for ASCII only.
    std::vector<u8> bytes;
    for (const char c : text) {
        bytes.push_back(static_cast<u8>(c));
        bytes.push_back(0);
    }
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

std::vector<u8> Join(std::initializer_list<std::vector<u8>> parts) {
    std::vector<u8> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_F(Parse, AcceptsExactlyTheGrammarsForms) {
    struct Case {
        std::string Text;
        int Error;
    };
    // The line breaks are the subtle part. A directory item may have one before its comma or on
    // either side of its "(", but not on both sides. A list of ADD may have a single one, and only
    // after the comma. Every refused form ends with the same error, 37.
    const Case cases[] = {
        {"OLDDIR a ADD b", 0},
        {"OLDDIR a\n, b", 0},
        {"OLDDIR a\n(b)", 0},
        {"OLDDIR a(\nb)", 0},
        {"OLDDIR a\n(\nb)", 37},
        {"ADD a,\nb", 0},
        {"ADD a\n, b", 37},
        {"ADD a,\n\nb", 37},
        {"ADD", 37},
        {"ATTRIBUTE HIDDEN SYSTEM", 37},
        {"ATTRIBUTE HIDDEN, SYSTEM", 0},
        {"OLDDIR a /S (b)", 37},
        {"ADD NEWDIR", 0},
        {"OLDDIR AUTOMATCH", 37},
        {"BACKUP", 0},
        {"BACKUP d:\\save", 0},
        {"USERLEVEL BASIC", 0},
        {"USERLEVEL HIGH", 37},
        {"IMPORT p (e) a, b", 0},
        {"READBYTES f 1 2", 37},
        {"ADD a b", 37},
        // A stray character or an unreadable token is an error between statements too.
        {"ADD a\n\x01\nADD b", 37},
        {"ADD a\n/x", 37},
        {"ADD a\n\"open", 37},
        {"ADD a\n" + std::string(300, 'w'), 37},
        {"ADD a # a comment at the end", 0},
    };
    for (const Case& test : cases) {
        Restart();
        EXPECT_EQ(Run(test.Text), test.Error) << test.Text;
    }
}

TEST_F(Parse, NestingFailsWhereTheGrammarsStackIsFull) {
    // The deepest nesting that fits the 200 entries, worked out on the grammar's own stack: its
    // start state, `lines` once a first line was read, OLDDIR, the entries that each level keeps
    // (word and "(", and a line break or the list so far and its comma), and at the innermost
    // level the word, or its list and ")".
    struct Case {
        std::string Before;
        std::string Level;
        int Deepest;
    };
    // By the formulas beside the cases a total of 199 still parses and 200 does not: for "a(" a
    // depth of 97 makes 2 + 194 + 2 = 198, and 98 makes 200. After the empty line, "a(\n" reaches
    // 197 at depth 64 and 200 at 65.
    const Case cases[] = {
        {"", "a(", 97},        // 2 + 2n + 2 entries
        {"\n", "a(", 97},      // 3 + 2n + 2
        {"", "a(\n", 65},      // 2 + 3n + 2
        {"\n", "a(\n", 64},    // 3 + 3n + 2
        {"", "a\n(", 65},      // 2 + 3n + 2
        {"", "a(x,", 49},      // 2 + 4n + 1: the innermost word is the highest
        {"\n", "a(x,\n", 39},  // 3 + 5n + 1
    };
    for (const Case& c : cases) {
        for (const int depth : {c.Deepest, c.Deepest + 1}) {
            // Depth 2 of "a(x," gives "OLDDIR a(x,a(x,z))": the levels, the innermost word, then
            // one ")" for each level.
            std::string text = c.Before + "OLDDIR ";
            for (int i = 0; i < depth; ++i) {
                text += c.Level;
            }
            text += "z" + std::string(static_cast<std::size_t>(depth), ')');
            Restart();
            EXPECT_EQ(Run(text), depth == c.Deepest ? 0 : 37)
                << "depth " << depth << " of " << c.Before << c.Level;
        }
    }
}

TEST_F(Parse, StopsAtTheFirstEnd) {
    ASSERT_EQ(Run("ADD a ; ADD b"), 0);
    EXPECT_EQ(Commands.CommandStream.RecordCount, 1U);
    // The count takes two bytes, low byte first, so the fourth byte is the filler before the name.
    EXPECT_EQ(Bytes(Commands.CommandStream), Join({{0, 1, 0, 0}, Wide("a")}));
}

TEST_F(Parse, ShowsTheLineWithACaret) {
    // The scanner has read SYSTEM and the blank that ends it; a "%" in the line is no format.
    EXPECT_EQ(Run("ADD a\n\t\tATTRIBUTE HIDDEN SYSTEM %x\n"), 37);
    // "ATTRIBUTE HIDDEN SYSTEM " is 9 + 1 + 6 + 1 + 6 + 1 = 24 characters, which puts the caret
    // below the "%". The caret's line repeats the tabs of the command line, so the two align at
    // any tab width.
    const std::string expected =
        "\t\tATTRIBUTE HIDDEN SYSTEM %x\n\t\t" + std::string(24, ' ') + "^\n";
    EXPECT_NE(ErrorTexts.find(expected), std::string::npos) << ErrorTexts;
}

TEST_F(Parse, WritesListRecordsWithEvenTexts) {
    ASSERT_EQ(Run("ADD a, b\nBEGINFILE\nENDFILE\n"), 0);
    const std::vector<u8> block = {1, 0, 0, 0,    0,    0,    0,    0, 0, 0,    0,    0, 0, 0,
                                   0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    // ADD: type, count 2, a filler to the even position 4, then both names. The block start runs
    // from 12 to 38, so a filler brings the empty block's records to an even position.
    const std::vector<u8> expected = Join({{0, 2, 0, 0}, Wide("a"), Wide("b"), block, {0, 4}});
    // The names end at 4 + 4 + 4 = 12 and the block start takes 27 bytes, up to 38. The filler is
    // then byte 39 and the type 4 of the block's end is byte 40, the last one.
    EXPECT_EQ(Bytes(Commands.CommandStream), expected);
    EXPECT_EQ(Commands.CommandStream.RecordCount, 3U);
}

TEST_F(Parse, PutsRangesIntoTheSlotBeforeTheirFileCommand) {
    ASSERT_EQ(Run("BEGINFILE\nADD a\nRETAINBYTES 0 10\nENDFILE\n"), 0);
    const std::vector<u8> bytes = Bytes(Commands.CommandStream);
    // The block start is 27 bytes and a filler; the slot's type byte follows at 28.
    ASSERT_GT(bytes.size(), 29U + 24U);
    EXPECT_EQ(bytes[28], 2);
    // Behind the type byte lie list headers of 8 bytes, each starting with the position of its
    // first item. The retained ranges have the header at 16; the one at 0 got no range and still
    // holds SXNone.
    const u32 retainFirst = LoadLittle<u32>(&bytes[29 + 16]);
    EXPECT_NE(retainFirst, swapix::SXNone);
    EXPECT_EQ(LoadLittle<u32>(&bytes[29]), swapix::SXNone);
}

TEST_F(Parse, TakesTheInputFileOfAReadRangeAsANameAndTheRestAsNumbers) {
    ASSERT_EQ(Run("BEGINFILE\nADD a\nREADBYTES C:\\SETUP\\USER.DAT 1 16 20h\nENDFILE\n"), 0);
    const std::vector<u8> bytes = Bytes(Commands.CommandStream);
    // Ends the test here if the stream is too short, since the fixed offsets below would read past
    // the vector.
    ASSERT_GT(bytes.size(), 29U + 24U);
    ASSERT_EQ(bytes[28], 2);
    const settings::ListHeader read{LoadLittle<u32>(&bytes[29 + 8]),
                                    LoadLittle<u32>(&bytes[29 + 12])};
    // The slot holds only the list's header; the ranges themselves are fetched through it. The
    // name has lost its folder, and the numbers are, in order, the position in the input file, the
    // length and the position in the target, where 20h is 32.
    const std::vector<fileset::ByteHandling> ranges = fileset::RangesOf(read);
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_EQ(ranges[0].Type, fileset::ByteHandlingType::BYTE_HANDLING_READ);
    EXPECT_EQ(ranges[0].InputFile, u"USER.DAT");
    EXPECT_EQ(ranges[0].InputPosition, 1U);
    EXPECT_EQ(ranges[0].Length, 16U);
    EXPECT_EQ(ranges[0].Position, 32U);
}

TEST_F(Parse, ReadsDirectoryItems) {
    ASSERT_EQ(Run("OLDDIR a /S, b (c, d /F)\nNEWDIR n\n"), 0);
    // The items in parentheses, c and d, add no records of their own: only "a" and "b" count.
    EXPECT_EQ(Commands.DirSpecStreams[settings::OLD].RecordCount, 2U);
    EXPECT_EQ(Commands.DirSpecStreams[settings::NEW].RecordCount, 1U);
}

TEST_F(Parse, BlocksNestOnlyOnce) {
    EXPECT_EQ(Run("BEGINFILE\nBEGINFILE\n"), 20);
    Restart();
    // The first parse stopped inside an open block. This clears what it left, so that ENDFILE
    // cannot be taken for the end of that block.
    settings::Block = {};
    EXPECT_EQ(Run("ENDFILE\n"), 21);
    Restart();
    EXPECT_EQ(Run("BEGINSYSTEM\nBEGINSYSTEM\n"), 30);
}

TEST_F(Parse, AppliesThePlaceAndHistoryRules) {
    struct Case {
        std::string Text;
        std::vector<int> Warnings;
    };
    // A warning does not end the parse, so every case returns 0, and several warnings must come in
    // the order listed. Order within the text matters as well: HISTORY warns about an ADD after it
    // but not before it, and a DELETE between ADD and IGNOREBYTES brings warning 30 while a NAME
    // there does not.
    const Case cases[] = {
        {"SPEED 11", {56}},
        {"TYPE X", {56}},
        {"PASSWORD a\nPASSWORD b", {16}},
        {"HISTORY\nADD a", {47, 48}},
        {"ADD a\nHISTORY", {}},
        {"DOBEFORE x", {24}},
        {"BEGINFILE\nIMPORT p\nTEMPFILE t\nENDFILE", {25, 25}},
        {"BEGINFILE\nADD a\nDELETE b\nIGNOREBYTES 0 10\nENDFILE", {30}},
        {"BEGINFILE\nADD a\nNAME e\nIGNOREBYTES 0 10\nENDFILE", {}},
        {"BEGINFILE\nDELETE a\nADDTODIR d\nENDFILE", {43}},
        {"BEGINFILE\nNAME a\nNAME b\nENDFILE", {26}},
        {"BEGINFILE\nNAME sub\\entry\nENDFILE", {28}},
        {"BEGINFILE\nNAME C:entry\nENDFILE", {}},  // a drive is no component
        {"BEGINFILE\nNAME C:\\entry\nENDFILE", {}},
        {"BEGINFILE\nNAME \\\\server\\entry\nENDFILE", {28}},
        {"SYSTEMTAG t", {50}},
        {"BEGINSYSTEM\nENDSYSTEM", {51}},
    };
    for (const Case& test : cases) {
        Restart();
        EXPECT_EQ(Run(test.Text), 0) << test.Text;
        EXPECT_EQ(Warnings, test.Warnings) << test.Text;
    }
}

TEST_F(Parse, NamesEachRefusedStatementInItsOwnForm) {
    struct Case {
        std::string Text;
        std::vector<std::string> Shown;  ///< the end of each warning's first line
    };
    const Case cases[] = {
        {"BEGINFILE\nDELETE a\nADDTODIR d\nENDFILE",
         {"Command 'ADDTODIR' must be placed in a file block"}},
        {"BEGINFILE\nDELETE a\nADDWITHFILE f\nENDFILE",
         {"Command 'ADDWITHFILE' must be placed in a file block"}},
        {"ADDTODIR d", {"Command 'ADDTODIR <Directory>' not allowed outside"}},
        {"ADDWITHFILE f", {"Command 'ADDWITHFILE <FileName>' not allowed outside"}},
        {"IGNOREBYTES 0 4", {"Command 'IGNOREBYTES' not allowed outside"}},
        {"BEGINFILE\nBACKUP d\nENDFILE", {"Command 'BACKUP <Directory>' not allowed inside of"}},
        {"BEGINFILE\nUSERLEVEL BASIC\nENDFILE", {"Command 'USERLEVEL' not allowed inside of"}},
        {"BEGINFILE\nOLDDIR d\nENDFILE", {"Command 'OLDDIR' not allowed inside of"}},
        {"HISTORY\nADDTODIR d",
         {"File Processing Commands Not Allowed when Building",
          "ADDTODIR illegal when building History patch file.",
          "Command 'ADDTODIR <Directory>' not allowed outside"}},
    };
    for (const Case& test : cases) {
        Restart();
        EXPECT_EQ(Run(test.Text), 0) << test.Text;
        // Must hold before the loop indexes both lists. As an ASSERT it also ends the whole test,
        // so the cases after a mismatch are not run.
        ASSERT_EQ(WarningTexts.size(), test.Shown.size()) << test.Text;
        for (std::size_t i = 0; i < test.Shown.size(); ++i) {
            const std::string& printed = WarningTexts[i];
            // Skips the header up to its first ": " and compares the rest of that line. Without a
            // line feed, find returns npos and substr simply stops at the end of the text.
            const std::size_t line = printed.find(": ") + 2;
            EXPECT_EQ(printed.substr(line, printed.find('\n', line) - line), test.Shown[i])
                << test.Text;
        }
    }
}

TEST_F(Parse, SetsOptions) {
    ASSERT_EQ(Run("SPEED 3\nRADIX 16\nSPEED A\nTYPE EXACT\nNOCOMPRESS\nUNICODE\nSQUEEZE\n"
                  "BEGINFILE\nMEMBERSHIP GROUP1, GROUP3\nCHECKATTRIBUTE\nENDFILE\n"),
              0);
    // RADIX 16 applies to the numbers after it, so "A" is read as 10, and the later SPEED replaces
    // the 3.
    EXPECT_EQ(settings::Call.IndexStepDefault, 10);
    EXPECT_EQ(settings::Call.CompareModeDefault, settings::CompareType::TOLERANT);
    EXPECT_FALSE(settings::Call.Compress);
    EXPECT_TRUE(settings::Call.PackedStrings);
    EXPECT_TRUE(settings::Call.CorrectionWidth);
    // The block's settings went into its record, not into the defaults.
    EXPECT_FALSE(HasAny(settings::Call.DefaultBehaviour, settings::BehaviourBit::CHECK_ATTRIBUTE));
    EXPECT_FALSE(settings::Block.Value48);
}

TEST(KeyRoots, ParseIntoRootAndArguments) {
    const settings::Key hklm = ParseKeyRoot("HKLM(Keys\\A, Value)");
    EXPECT_EQ(hklm.Root, settings::KeyRoot::HKLM);
    EXPECT_EQ(hklm.Args[0], u"Keys\\A");
    EXPECT_EQ(hklm.Args[1], u"Value");
    // A directory root is stored as DIRECTORY with a number as its first argument, here "3", which
    // moves the written argument to the second place.
    const settings::Key sysdir = ParseKeyRoot("SYSDIR32(x)");
    EXPECT_EQ(sysdir.Root, settings::KeyRoot::DIRECTORY);
    EXPECT_EQ(sysdir.Args[0], u"3");
    EXPECT_EQ(sysdir.Args[1], u"x");
    // The root's name is matched in any case, blanks around the parts are dropped, and quotes keep
    // the blank inside "a b". An argument that is not given stays empty.
    const settings::Key ini = ParseKeyRoot("ini ( \"a b\" )");
    EXPECT_EQ(ini.Root, settings::KeyRoot::INI);
    EXPECT_EQ(ini.Args[0], u"a b");
    EXPECT_EQ(ini.Args[1], u"");
    EXPECT_EQ(NameOfKey(hklm), u"HKLM.Keys\\A.Value");
    EXPECT_EQ(NameOfKey(ParseKeyRoot("INI(f.ini, sec, key)")), u"INI.f.ini.sec.key");
    // A directory key is named by its number and not by the word WINDIR. An empty key still gets
    // the dot between its two empty parts.
    EXPECT_EQ(NameOfKey(ParseKeyRoot("WINDIR(x)")), u"1.x");
    EXPECT_EQ(NameOfKey({}), u".");
}

}  // namespace
}  // namespace kolvane::language
