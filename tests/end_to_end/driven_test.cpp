// A patch driven call by call through the loaded library, checked with the tests' applier, and a
// history patch made of such patches.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "end_to_end/exports.h"
#include "kolvane/build.h"
#include "support/applier/apply.h"
#include "support/sandbox.h"

namespace kolvane::test {
namespace {

namespace ap = applier;

// Return codes that the tests compare against: 4 comes back from an import that is refused with a
// queued warning, 21 from an append to a patch whose last two bytes were cut off. Number 59 is
// that of the queued warning itself, read through Warnings().
constexpr int32_t ErrorFatalWarnings = 4;
constexpr int32_t ErrorNoEndMarker = 21;
constexpr uint32_t WarningDirectoryMissing = 59;
// The value that ATTRIBUTE HIDDEN puts into the header as the patch's default, and that an
// imported entry must then carry itself.
constexpr uint16_t Hidden = 0x02;

// Null gives an empty string. Each code unit from 0x80 up becomes one '?', so the result suits
// searches for plain ASCII text only.
std::string Narrow(const FNCHAR* text) {
    std::string narrow;
    for (; text != nullptr && *text != 0; ++text) {
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return narrow;
}

// Gives each test its own handle and sandbox. Header starts a patch, and Compare and Import then
// append to it by the same name. These helpers hand the library's return code back unchecked, so
// that a test can expect a refusal as well as success.
class DrivenBuild : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = api_.Open();
        ASSERT_NE(handle_, KOLVANE_NO_HANDLE);
    }
    void TearDown() override {
        // The level belongs to the process and not to the handle, and one test lowers it to 600.
        // Setting it back here covers an assertion that leaves that test early, so later tests
        // still start at 900.
        api_.SetPatchVersion(900);
        EXPECT_EQ(api_.Close(handle_), KOLVANE_DONE);
    }

    // Writes a patch with a header and no entries. A patch of the same name is started over: the
    // level test writes SRC and DRIVEN twice and still expects 8 entries the second time.
    int32_t Header(const FNCHAR* patch) {
        return api_.WriteHeader(handle_, patch, 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    }
    // Which lists are filled decides the kind of entry: old files only make a delete, new files
    // only an add, and both a modify. Both lists empty is a call that the library must refuse.
    int32_t Compare(const FNCHAR* patch, std::vector<const FNCHAR*> oldFiles,
                    std::vector<const FNCHAR*> newFiles) {
        // The lists point into the two vectors, which are parameters and so outlive the call.
        const FileLists lists{0, static_cast<uint32_t>(oldFiles.size()), oldFiles.data(),
                              static_cast<uint32_t>(newFiles.size()), newFiles.data()};
        return api_.CompareFiles(handle_, nullptr, patch, &lists, nullptr, KOLVANE_NONE,
                                 KOLVANE_NONE, 0, nullptr, nullptr, 0, 0, 0);
    }
    // Appends one entry of the patch file `from` to `patch`. Only the selector that the mode needs
    // is filled in: `index` counts for KOLVANE_IMPORT_BY_INDEX, `name` for the other modes.
    int32_t Import(const FNCHAR* patch, const FNCHAR* from, int32_t mode, const FNCHAR* name,
                   uint32_t index = 0) {
        ImportSpec spec{0, from, mode, {}};
        if (mode == KOLVANE_IMPORT_BY_INDEX) {
            spec.Select.Index = index;
        } else {
            spec.Select.Name = name;
        }
        return api_.ImportPatch(handle_, patch, &spec);
    }
    // Runs the text as a command file. MAKE.TXT is overwritten by each call, so a test can run
    // several in turn.
    int32_t Commands(const std::string& text) {
        WriteWholeFile("MAKE.TXT", text);
        return api_.ParseFile(handle_, nullptr, nullptr, nullptr, u"MAKE.TXT");
    }
    /// The numbers and texts of the warnings that the last call queued.
    std::vector<std::pair<uint32_t, std::string>> Warnings() {
        std::vector<std::pair<uint32_t, std::string>> warnings;
        WarningRecord record{sizeof record, 0, nullptr};
        // The return code only says whether to ask again. The record is looked at after each call,
        // the last one included, and a null text adds nothing, which also covers an empty queue.
        for (bool more = true; more;) {
            more = api_.Warning(handle_, &record) == KOLVANE_WARNINGS;
            if (record.Text != nullptr) {
                warnings.emplace_back(record.Number, Narrow(record.Text));
            }
        }
        return warnings;
    }
    std::string ErrorText() { return Narrow(api_.ErrorString(handle_)); }

    // TearDown runs before these members are destroyed, so the handle is closed while the library
    // and the sandbox still exist.
    Exports api_;
    Sandbox folder_;
    uint32_t handle_ = 0;
};

TEST_F(DrivenBuild, ComparisonsImportsInEachModeAndATempFileApplyAtEachLevel) {
    const Tree v1 = {{"A.BIN", RandomBytes(4000, 1)}, {"B.TXT", "B goes.\r\n"},
                     {"X.TXT", RandomBytes(3000, 2)}, {"Y.TXT", "Y goes too.\r\n"},
                     {"P.BIN", RandomBytes(1500, 3)}, {"Q.BIN", RandomBytes(1800, 4)}};
    Tree v2 = v1;
    v2.erase("B.TXT");
    v2.erase("Y.TXT");
    // Each edit changes its file in another way: A.BIN keeps its 4000 bytes, X.TXT has its tail
    // moved by 8 to reach 3008, P.BIN grows at the end to 1505, and Q.BIN has a single byte set.
    v2["A.BIN"].replace(1000, 6, "sixsix");
    v2["X.TXT"].insert(200, "inserted");
    v2["P.BIN"] += "grown";
    v2["Q.BIN"][7] = 'q';
    v2["D.BIN"] = RandomBytes(2500, 5);
    v2["Z.TXT"] = "Z is new.\r\n";
    WriteTree("V1", v1);
    WriteTree("V2", v2);
    for (const uint32_t level : {900u, 600u}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(api_.SetPatchVersion(level), KOLVANE_DONE);
        // The entries that the driven patch takes from an earlier one.
        ASSERT_EQ(Header(u"SRC"), KOLVANE_DONE);
        // This delete must stay the first entry of SRC, because the import by index below asks for
        // entry 0 and expects B.TXT to go.
        ASSERT_EQ(Compare(u"SRC", {u"V1\\B.TXT"}, {}), KOLVANE_DONE);
        ASSERT_EQ(Compare(u"SRC", {}, {u"V2\\D.BIN"}), KOLVANE_DONE);
        ASSERT_EQ(Compare(u"SRC", {u"V1\\A.BIN"}, {u"V2\\A.BIN"}), KOLVANE_DONE);
        ASSERT_EQ(Header(u"DRIVEN"), KOLVANE_DONE);
        // The appending calls follow the file's level, not the process's.
        ASSERT_EQ(api_.SetPatchVersion(900), KOLVANE_DONE);
        WriteWholeFile("TEMP.DAT", "only while the patch runs");
        EXPECT_EQ(Compare(u"DRIVEN", {u"V1\\X.TXT"}, {u"V2\\X.TXT"}), KOLVANE_DONE);
        // The lower-case name must still find A.BIN.
        EXPECT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_FILE_NAME, u"a.bin"),
                  KOLVANE_DONE);
        EXPECT_EQ(Compare(u"DRIVEN", {u"V1\\Y.TXT"}, {}), KOLVANE_DONE);
        EXPECT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0), KOLVANE_DONE);
        // Neither tree holds TEMP.DAT, so the comparison of trees below fails if applying the
        // patch leaves it behind.
        EXPECT_EQ(api_.TempFile(handle_, u"DRIVEN", u"TEMP.DAT"), KOLVANE_DONE);
        EXPECT_EQ(Compare(u"DRIVEN", {}, {u"V2\\Z.TXT"}), KOLVANE_DONE);
        EXPECT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_ENTRY_NAME, u"D.BIN"),
                  KOLVANE_DONE);
        // Two files on each side go into one call. It is the eighth that appends to DRIVEN,
        // matching the entry count checked below.
        EXPECT_EQ(Compare(u"DRIVEN", {u"V1\\P.BIN", u"V1\\Q.BIN"}, {u"V2\\P.BIN", u"V2\\Q.BIN"}),
                  KOLVANE_DONE);
        const std::string bytes = ReadWholeFile("DRIVEN.KVN");
        try {
            const ap::Patch patch = ap::ReadPatch(bytes);
            EXPECT_EQ(patch.Head.Version, level);
            EXPECT_EQ(patch.Head.EntryCount, 8u);
            // Paths are put in upper case on both sides, so only the spelling of names may differ,
            // not the contents.
            EXPECT_EQ(ap::UpperCasePaths(ap::ApplyPatch(bytes, v1)), ap::UpperCasePaths(v2));
        } catch (const ap::FormatError& error) {
            // A patch that the applier cannot read counts as a failure of this level, and the loop
            // still goes on to the next.
            ADD_FAILURE() << error.what();
        }
    }
}

TEST_F(DrivenBuild, AHistoryOfThreePatchesHoldsEachChangeOfEachFile) {
    const std::string a = RandomBytes(5000, 6);
    std::string a2 = a;
    // Lengths run 5000, 5000, 5005 and 5009: a replacement in place, an insertion in the middle,
    // then an addition at the end. A.BIN thus changes in each of the three steps.
    a2.replace(10, 3, "two");
    std::string a3 = a2;
    a3.insert(2500, "three");
    std::string a4 = a3 + "four";
    const std::vector<Tree> releases = {
        {{"A.BIN", a}, {"C.TXT", "C of v1.\r\n"}},
        {{"A.BIN", a2}, {"D.BIN", "D of v2.\r\n"}},
        {{"A.BIN", a3}, {"D.BIN", "D of v3, changed.\r\n"}},
        {{"A.BIN", a4}, {"C.TXT", "C is back.\r\n"}, {"D.BIN", "D of v3, changed.\r\n"}},
    };
    for (std::size_t i = 0; i < releases.size(); ++i) {
        WriteTree("V" + std::to_string(i + 1), releases[i]);
    }
    std::string imports;
    // Each step builds one patch and checks it alone before the history uses it. For i = 2, V2 and
    // V3 give P23, which applied to releases[1] must yield releases[2].
    for (int i = 1; i < 4; ++i) {
        const std::string name = "P" + std::to_string(i) + std::to_string(i + 1);
        ASSERT_EQ(
            Commands("OLDDIR V" + std::to_string(i) + " /F\r\nNEWDIR V" + std::to_string(i + 1) +
                     " /F\r\nOUTPUT " + name + "\r\nNODOCFILE\r\nNOAUTOMATCH\r\nFILE *\r\n"),
            KOLVANE_DONE);
        const std::string bytes = ReadWholeFile(name + ".KVN");
        EXPECT_EQ(ap::UpperCasePaths(ap::ApplyPatch(bytes, releases[i - 1])),
                  ap::UpperCasePaths(releases[i]));
        // The imports are listed from oldest to newest, the order in which the versions of each
        // entry are expected below.
        imports += "IMPORT " + name + "\r\n";
    }
    ASSERT_EQ(Commands("HISTORY\r\nOUTPUT HIST\r\nNODOCFILE\r\n" + imports), KOLVANE_DONE);
    try {
        const ap::Patch history = ap::ReadPatch(ReadWholeFile("HIST.KVN"));
        struct Expected {
            std::u16string Name;
            // One number per change: 2 for an add, 3 for a delete, 4 for a modify. D.BIN has only
            // two, as it is the same in V3 and V4 and P34 brings nothing for it.
            std::vector<int> Kinds;
        };
        // C is deleted, then added again; D added, then changed.
        const std::vector<Expected> table = {
            {u"A.BIN", {4, 4, 4}}, {u"C.TXT", {3, 2}}, {u"D.BIN", {2, 4}}};
        ASSERT_EQ(history.Entries.size(), table.size());
        for (const Expected& row : table) {
            // Entries are looked up by name, so their order is left open. The size check above
            // rules out extra ones.
            const auto entry = std::find_if(history.Entries.begin(), history.Entries.end(),
                                            [&](const ap::Entry& e) { return e.Name == row.Name; });
            // Must stop the test here, since the lines below dereference the iterator.
            ASSERT_NE(entry, history.Entries.end());
            EXPECT_EQ(entry->Type, 5);
            std::vector<int> kinds;
            for (const ap::Version& version : entry->Versions) {
                kinds.push_back(version.Kind);
            }
            EXPECT_EQ(kinds, row.Kinds);
        }
    } catch (const ap::FormatError& error) {
        ADD_FAILURE() << error.what();
    }
}

TEST_F(DrivenBuild, AnImportedEntryNamesItsFolderByNameInTheTargetOrIsRefused) {
    const std::string added = RandomBytes(2000, 7);
    WriteWholeFile("V2/N.BIN", added);
    for (const uint32_t platform : {0u, KOLVANE_PLATFORM_LONG_NAMES}) {
        SCOPED_TRACE(platform);
        const FNCHAR* programs[] = {u"PROGRAMS"};
        const DirectoryNameList sourceList{0, 1, programs};
        ASSERT_EQ(api_.WriteHeader(handle_, u"SRC", 0, platform, 0, nullptr, nullptr, &sourceList,
                                   nullptr, nullptr),
                  KOLVANE_DONE);
        const FNCHAR* newFiles[] = {u"V2\\N.BIN"};
        const FileLists lists{0, 0, nullptr, 1, newFiles};
        // Called directly because Compare passes KOLVANE_NONE where this call gives 0, the place
        // of PROGRAMS in the source's list.
        ASSERT_EQ(api_.CompareFiles(handle_, nullptr, u"SRC", &lists, nullptr, 0, KOLVANE_NONE, 0,
                                    nullptr, nullptr, 0, 0, 0),
                  KOLVANE_DONE);

        // The same name stands at another index in the target's list.
        const FNCHAR* both[] = {u"OTHERDIR", u"programs"};
        // PROGRAMS is at index 0 in the source but at 1 here, and in lower case. An import that
        // copied the index would send N.BIN to OTHERDIR, so the checks below want 1.
        const DirectoryNameList targetList{0, 2, both};
        ASSERT_EQ(api_.WriteHeader(handle_, u"TARGET", 0, platform, 0, nullptr, nullptr,
                                   &targetList, nullptr, nullptr),
                  KOLVANE_DONE);
        ASSERT_EQ(Import(u"TARGET", u"SRC.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0), KOLVANE_DONE);
        try {
            const std::string bytes = ReadWholeFile("TARGET.KVN");
            const ap::Patch patch = ap::ReadPatch(bytes);
            ASSERT_EQ(patch.Entries.size(), 1u);
            EXPECT_TRUE(patch.Entries[0].HasDirId);
            EXPECT_EQ(patch.Entries[0].DirId, 1u);
            if (platform != 0) {
                EXPECT_EQ(patch.Entries[0].DirIdLong, 1u);
            }
            EXPECT_EQ(ap::UpperCasePaths(ap::ApplyPatch(bytes, {})),
                      (Tree{{"PROGRAMS/N.BIN", added}}));
        } catch (const ap::FormatError& error) {
            ADD_FAILURE() << error.what();
        }

        // A target without that folder, or without any list, is left as it was.
        const FNCHAR* other[] = {u"OTHERDIR"};
        const DirectoryNameList otherList{0, 1, other};
        // The cast gives both elements one type, without which the braced list could not be
        // deduced.
        for (const DirectoryNameList* list :
             {&otherList, static_cast<const DirectoryNameList*>(nullptr)}) {
            SCOPED_TRACE(list == nullptr ? "no list" : "another folder");
            ASSERT_EQ(api_.WriteHeader(handle_, u"LACKS", 0, platform, 0, nullptr, nullptr, list,
                                       nullptr, nullptr),
                      KOLVANE_DONE);
            // Taken after the header is written, so the comparison at the end shows that a refused
            // import appended nothing.
            const std::string before = ReadWholeFile("LACKS.KVN");
            EXPECT_EQ(Import(u"LACKS", u"SRC.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0),
                      ErrorFatalWarnings);
            // Reading the queue to its end in each pass matters, as exactly one warning is
            // expected every time.
            const auto warnings = Warnings();
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].first, WarningDirectoryMissing);
            EXPECT_NE(warnings[0].second.find("'PROGRAMS'"), std::string::npos)
                << warnings[0].second;
            // The patch is named as the call gave it, without the extension.
            EXPECT_NE(warnings[0].second.find("'LACKS'"), std::string::npos) << warnings[0].second;
            EXPECT_EQ(ReadWholeFile("LACKS.KVN"), before);
        }
    }
}

/// SRC.KVN, made with ATTRIBUTE HIDDEN: a modify of A.BIN and an add of N.BIN, neither with an
/// attribute value of its own; N.BIN belongs to a group.
class ImportedEntries : public DrivenBuild {
protected:
    void SetUp() override {
        // Opens the handle, which Commands needs.
        DrivenBuild::SetUp();
        v1_ = {{"A.BIN", RandomBytes(3000, 8)}};
        v2_ = v1_;
        v2_["A.BIN"].replace(100, 4, "four");
        v2_["N.BIN"] = RandomBytes(1200, 9);
        WriteTree("V1", v1_);
        WriteTree("V2", v2_);
        // N.BIN is named in its own block to get the membership, and FILE * then takes in the
        // rest. The count of 2 below confirms that N.BIN is not entered twice.
        ASSERT_EQ(Commands(Trees() + "OUTPUT SRC\r\nNODOCFILE\r\nATTRIBUTE HIDDEN\r\n"
                                     "BEGINFILE\r\nMEMBERSHIP GROUP3\r\nFILE N.BIN\r\nENDFILE\r\n"
                                     "FILE *\r\n"),
                  KOLVANE_DONE);
        source_ = ap::ReadPatch(ReadWholeFile("SRC.KVN"));
        // These assertions secure the starting point: the attribute stands only in the header, so
        // an entry that has it after an import must have received it from there. GROUP3 reads back
        // as 8, which is 1 << 3.
        ASSERT_EQ(source_.Head.DefaultValue44, Hidden);
        ASSERT_EQ(source_.Entries.size(), 2u);
        for (const ap::Entry& entry : source_.Entries) {
            ASSERT_FALSE(entry.HasValue44);
            ASSERT_EQ(entry.Content.Value48, entry.Name == u"N.BIN" ? 8u : 0u);
        }
    }
    static std::string Trees() { return "OLDDIR V1 /F\r\nNEWDIR V2 /F\r\nNOAUTOMATCH\r\n"; }

    Tree v1_;
    Tree v2_;
    ap::Patch source_;
};

// The two routes are the IMPORT command and the ImportPatch call. Neither target has a default of
// its own, so the source's default has to be written into each imported entry, or the attribute
// would be lost.
TEST_F(ImportedEntries, KeepTheAttributeDefaultOfTheirPatchByBothRoutes) {
    ASSERT_EQ(Commands(Trees() + "OUTPUT CMD\r\nNODOCFILE\r\nIMPORT SRC\r\n"), KOLVANE_DONE);
    ASSERT_EQ(Header(u"DRIVEN"), KOLVANE_DONE);
    ASSERT_EQ(Import(u"DRIVEN", u"SRC.KVN", KOLVANE_IMPORT_BY_ENTRY_NAME, u"N.BIN"), KOLVANE_DONE);
    for (const char* name : {"CMD.KVN", "DRIVEN.KVN"}) {
        SCOPED_TRACE(name);
        try {
            const std::string bytes = ReadWholeFile(name);
            const ap::Patch patch = ap::ReadPatch(bytes);
            EXPECT_EQ(patch.Head.DefaultValue44, 0u);
            // Without this, a patch with no entries would pass the loop unchecked.
            ASSERT_FALSE(patch.Entries.empty());
            for (const ap::Entry& entry : patch.Entries) {
                EXPECT_TRUE(entry.HasValue44);
                EXPECT_EQ(entry.Value44, Hidden);
                const auto source =
                    std::find_if(source_.Entries.begin(), source_.Entries.end(),
                                 [&](const ap::Entry& e) { return e.Name == entry.Name; });
                ASSERT_NE(source, source_.Entries.end());
                // The membership must come across unchanged, including its absence: comparing the
                // flag as well catches a 0 written out where the source had no value.
                EXPECT_EQ(entry.Content.HasValue48, source->Content.HasValue48);
                EXPECT_EQ(entry.Content.Value48, source->Content.Value48);
            }
        } catch (const ap::FormatError& error) {
            ADD_FAILURE() << error.what();
        }
    }
    // Only CMD is applied, since it imported all of SRC. DRIVEN took N.BIN alone and could not
    // turn v1 into v2.
    EXPECT_EQ(ap::UpperCasePaths(ap::ApplyPatch(ReadWholeFile("CMD.KVN"), v1_)),
              ap::UpperCasePaths(v2_));
}

TEST_F(ImportedEntries, AreDocumentedWithoutSizesWhenNoPatchIsMade) {
    ASSERT_EQ(Commands(Trees() + "OUTPUT DOC\r\nNOPATCHFILE\r\nIMPORT SRC\r\n"), KOLVANE_DONE);
    EXPECT_FALSE(FileExists("DOC.KVN"));
    const std::string document = ReadWholeFile("DOC.KVD");
    EXPECT_EQ(document.find("NONE"), std::string::npos) << document;
    // The two size columns left blank, joined to each row below so that the search covers the
    // whole line.
    const std::string noSizes = "          |         |";
    // A modify fills all three name columns, while an add leaves the middle one empty.
    for (const std::string row : {"| MODIFY | A.BIN        | A.BIN        | A.BIN        |",
                                  "| ADD    | N.BIN        |              | N.BIN        |"}) {
        EXPECT_NE(document.find(row + noSizes), std::string::npos) << row << "\n" << document;
    }
}

TEST_F(DrivenBuild, WhatTheHeaderCannotReadBackAndAnEmptyComparisonAreRefused) {
    // The two lengths on either side of the limit: 259 characters are accepted, 260 are refused.
    const std::u16string longest(259, u'c');
    const std::u16string tooLong(260, u'c');
    const FNCHAR* fits[] = {longest.c_str(), nullptr};
    // The overlong string comes second, so checking just the first one would not be enough. Both
    // lists end with a null pointer.
    const FNCHAR* refused[] = {u"short", tooLong.c_str(), nullptr};
    EXPECT_EQ(
        api_.WriteHeader(handle_, u"LONG", 0, 0, 0, nullptr, nullptr, nullptr, refused, nullptr),
        KOLVANE_INVALID);
    EXPECT_FALSE(FileExists("LONG.KVN"));
    ASSERT_EQ(api_.WriteHeader(handle_, u"LONG", 0, 0, 0, nullptr, nullptr, nullptr, fits, nullptr),
              KOLVANE_DONE);
    WriteWholeFile("V2/N.TXT", "new\r\n");
    ASSERT_EQ(Compare(u"LONG", {}, {u"V2\\N.TXT"}), KOLVANE_DONE);
    ASSERT_EQ(Header(u"TARGET"), KOLVANE_DONE);
    // Importing from LONG makes the library read its header again, which shows that a string of
    // 259 characters can be read back.
    ASSERT_EQ(Import(u"TARGET", u"LONG.KVN", KOLVANE_IMPORT_BY_INDEX, nullptr, 0), KOLVANE_DONE);

    const std::string before = ReadWholeFile("TARGET.KVN");
    // The refusal must come before anything is written, so the file is compared byte for byte
    // afterwards.
    EXPECT_EQ(Compare(u"TARGET", {}, {}), KOLVANE_INVALID);
    EXPECT_EQ(ReadWholeFile("TARGET.KVN"), before);
}

TEST_F(DrivenBuild, AnAppendingCallNamesThePatchAsTheHostGaveIt) {
    WriteWholeFile("V2/N.TXT", "new\r\n");
    // No header was written for MISSING, so the append has no file to open. The message must give
    // the name without an extension.
    EXPECT_EQ(Compare(u"MISSING", {}, {u"V2\\N.TXT"}), 15);
    EXPECT_NE(ErrorText().find("Open of Patch File 'MISSING' Failed."), std::string::npos)
        << ErrorText();
    ASSERT_EQ(Header(u"CUT"), KOLVANE_DONE);
    const std::string whole = ReadWholeFile("CUT.KVN");
    // Dropping the last two bytes damages the end marker, so the append is refused with its own
    // error instead of writing after a broken end.
    WriteWholeFile("CUT.KVN", whole.substr(0, whole.size() - 2));
    EXPECT_EQ(Compare(u"CUT", {}, {u"V2\\N.TXT"}), ErrorNoEndMarker);
    EXPECT_NE(ErrorText().find("'CUT'"), std::string::npos) << ErrorText();
}

}  // namespace
}  // namespace kolvane::test
