// The claim and pairing rules, as small command files over small trees.
#include "fileset/byte_handling.h"
#include "fileset_fixture.h"

namespace kolvane::test {
namespace {

struct StatementCase {
    const char* Title;
    Tree Old;
    Tree New;
    const char* Commands;
    std::vector<std::string> Actions;
    std::vector<int> Warnings;
    bool ShortNames = false;  ///< an 8.3 build
};

const StatementCase Cases[] = {
    {"a more specific ignore takes files from a compare",
     {{"A.DLL", "a"}, {"X.TMP", "x"}},
     {{"A.DLL", "b"}, {"X.TMP", "y"}},
     "FILE *.*\nIGNORE *.TMP",
     {"COMPARE A.DLL A.DLL > A.DLL", "IGNORE X.TMP X.TMP > ", "IGNORE X.TMP  > X.TMP"},
     {}},
    {"a less specific file statement leaves ignored files alone",
     {{"A.DLL", "a"}, {"X.TMP", "x"}},
     {{"A.DLL", "b"}, {"X.TMP", "y"}},
     "IGNORE *.TMP\nFILE *.*",
     {"IGNORE X.TMP X.TMP > ", "IGNORE X.TMP  > X.TMP", "COMPARE A.DLL A.DLL > A.DLL"},
     {}},
    {"an explicit name beats a wildcard",
     {{"X.TMP", "x"}},
     {{"X.TMP", "y"}},
     "IGNORE *.TMP\nFILE X.TMP",
     {"COMPARE X.TMP X.TMP > X.TMP"},
     {}},
    {"two explicit names conflict",
     {{"A.DLL", "a"}},
     {{"A.DLL", "b"}},
     "FILE A.DLL\nIGNORE A.DLL",
     {"COMPARE A.DLL A.DLL > A.DLL"},
     {2, 2}},
    {"an ignore takes over from an ignore",
     {{"A.DLL", "a"}},
     {{"A.DLL", "b"}},
     "IGNORE A.DLL\nIGNORE A.DLL",
     {"IGNORE A.DLL A.DLL > ", "IGNORE A.DLL  > A.DLL"},
     {}},
    {"equal wildcards: the first keeps its files",
     {{"A.DLL", "a"}},
     {{"A.DLL", "b"}},
     "FILE *.DLL\nFILE *.DLL",
     {"COMPARE A.DLL A.DLL > A.DLL"},
     {1, 1},
     true},
    {"a fixed folder beats any folder",
     {{"BIN/A.DLL", "a"}, {"C.DLL", "c"}},
     {{"BIN/A.DLL", "b"}, {"C.DLL", "d"}},
     "FILE BIN\\*.DLL\nFILE *.DLL",
     {"COMPARE A.DLL BIN\\A.DLL > BIN\\A.DLL", "COMPARE C.DLL C.DLL > C.DLL"},
     {},
     true},
    {"equal wildcards in a long-name build: the first keeps its files",
     {{"A.DLL", "a"}},
     {{"A.DLL", "b"}},
     "FILE *.DLL\nFILE *.dll",
     {"COMPARE A.DLL A.DLL > A.DLL"},
     {1, 1}},
    // The ADD between them shows that the first action kept its files.
    {"a fixed folder beats any folder in a long-name build",
     {{"BIN/A.DLL", "a"}, {"C.DLL", "c"}},
     {{"BIN/A.DLL", "b"}, {"C.DLL", "d"}, {"NEW.TXT", "e"}},
     "FILE BIN\\*.DLL\nADD NEW.TXT\nFILE *.DLL",
     {"COMPARE A.DLL BIN\\A.DLL > BIN\\A.DLL", "COMPARE NEW.TXT  > NEW.TXT",
      "COMPARE C.DLL C.DLL > C.DLL"},
     {}},
    {"an ignored folder keeps its files from a later catch-all of the same pattern",
     {{"LOGS/A.LOG", "a"}, {"B.DAT", "b"}},
     {{"LOGS/A.LOG", "c"}, {"B.DAT", "d"}},
     "IGNORE LOGS\\*\nFILE *",
     {"IGNORE A.LOG LOGS\\A.LOG > ", "IGNORE A.LOG  > LOGS\\A.LOG", "COMPARE B.DAT B.DAT > B.DAT"},
     {}},
    {"a pattern with letters between its stars is the narrower",
     {{"AX.TXT", "a"}, {"B.TXT", "b"}},
     {{"AX.TXT", "c"}, {"B.TXT", "d"}},
     "FILE *X*.TXT\nIGNORE *.TXT",
     {"COMPARE AX.TXT AX.TXT > AX.TXT", "IGNORE B.TXT B.TXT > ", "IGNORE B.TXT  > B.TXT"},
     {}},
    {"a pattern with letters between its stars takes files from a wider one",
     {{"AX.TXT", "a"}, {"B.TXT", "b"}},
     {{"AX.TXT", "c"}, {"B.TXT", "d"}},
     "IGNORE *.TXT\nFILE *X*.TXT",
     {"IGNORE B.TXT B.TXT > ", "IGNORE B.TXT  > B.TXT", "COMPARE AX.TXT AX.TXT > AX.TXT"},
     {}},
    {"a fixed folder takes files from any folder",
     {{"BIN/A.DLL", "a"}, {"C.DLL", "c"}},
     {{"BIN/A.DLL", "b"}, {"C.DLL", "d"}},
     "FILE *.DLL\nFILE BIN\\*.DLL",
     {"COMPARE C.DLL C.DLL > C.DLL", "COMPARE A.DLL BIN\\A.DLL > BIN\\A.DLL"},
     {}},
    {"an added file that exists in the old tree holds its twin",
     {{"A.DLL", "a"}},
     {{"A.DLL", "b"}, {"B.DLL", "c"}},
     "ADD *.DLL\nFILE *.*",
     {"COMPARE A.DLL  > A.DLL", "IGNORE A.DLL A.DLL > ", "COMPARE B.DLL  > B.DLL"},
     {8}},
    {"a deleted file that exists in the new tree holds its twin",
     {{"A.DLL", "a"}},
     {{"A.DLL", "b"}},
     "DELETE A.DLL",
     {"COMPARE A.DLL A.DLL > ", "IGNORE A.DLL  > A.DLL"},
     {9}},
    {"rename pairs two names",
     {{"OLD.DLL", "a"}},
     {{"NEW.DLL", "b"}},
     "RENAME OLD.DLL NEW.DLL",
     {"COMPARE NEW.DLL OLD.DLL > NEW.DLL"},
     {}},
    {"rename of a name that matches twice",
     {{"OLD.DLL", "a"}},
     {{"NEW.DLL", "b"}, {"SUB/NEW.DLL", "c"}},
     "RENAME OLD.DLL NEW.DLL",
     {},
     {10}},
    {"rename of a file that an explicit statement holds",
     {{"OLD.DLL", "a"}},
     {{"NEW.DLL", "b"}},
     "DELETE OLD.DLL\nRENAME OLD.DLL NEW.DLL",
     {"COMPARE OLD.DLL OLD.DLL > "},
     {2}},
    {"a moved file pairs when its name is unique",
     {{"A/X.DLL", "a"}},
     {{"B/X.DLL", "b"}},
     "FILE *.*",
     {"COMPARE X.DLL A\\X.DLL > B\\X.DLL"},
     {}},
    {"without automatch a moved file is deleted and added",
     {{"A/X.DLL", "a"}},
     {{"B/X.DLL", "b"}},
     "NOAUTOMATCH\nFILE *.*",
     {"COMPARE X.DLL A\\X.DLL > ", "COMPARE X.DLL  > B\\X.DLL"},
     {18}},
    {"same names pair by path",
     {{"A/X.DLL", "a"}, {"B/X.DLL", "b"}},
     {{"B/X.DLL", "c"}},
     "FILE *.*",
     {"COMPARE X.DLL A\\X.DLL > ", "COMPARE X.DLL B\\X.DLL > B\\X.DLL"},
     {18}},
    {"partial passes over old files alone",
     {{"A/X.DLL", "a"}, {"B/X.DLL", "b"}},
     {{"B/X.DLL", "c"}},
     "PARTIAL\nFILE *.*",
     {"COMPARE X.DLL B\\X.DLL > B\\X.DLL"},
     {}},
    {"a pair that loses its new file becomes a delete",
     {{"X.DLL", "a"}},
     {{"X.DLL", "b"}},
     "FILE *.DLL\nNEWIGNORE X.DLL",
     {"COMPARE X.DLL X.DLL > ", "IGNORE X.DLL  > X.DLL"},
     {}},
    {"with partial a pair that loses its new file goes",
     {{"X.DLL", "a"}},
     {{"X.DLL", "b"}},
     "PARTIAL\nFILE *.DLL\nNEWIGNORE X.DLL",
     {"IGNORE X.DLL  > X.DLL"},
     {}},
    {"an explicitly ignored old file leaves an add",
     {{"A.DLL", "a"}},
     {{"A.DLL", "b"}},
     "OLDIGNORE A.DLL\nFILE *.DLL",
     {"IGNORE A.DLL A.DLL > ", "COMPARE A.DLL  > A.DLL"},
     {}},
    {"duplicate entry names",
     {},
     {{"A/X.DLL", "a"}, {"B/X.DLL", "b"}},
     "ADD A\\X.DLL B\\X.DLL",
     {"COMPARE X.DLL  > A\\X.DLL", "COMPARE X.DLL  > B\\X.DLL"},
     {18}},
    {"duplicates allowed",
     {},
     {{"A/X.DLL", "a"}, {"B/X.DLL", "b"}},
     "ALLOWDUPLICATES\nADD A\\X.DLL B\\X.DLL",
     {"COMPARE X.DLL  > A\\X.DLL", "COMPARE X.DLL  > B\\X.DLL"},
     {}},
    {"nothing found", {{"A.DLL", "a"}}, {{"A.DLL", "b"}}, "FILE *.EXE\nADD B.DLL", {}, {5, 5}},
    {"files that earlier statements hold are found all the same",
     {{"A.DLL", "a"}},
     {{"A.DLL", "b"}},
     "FILE A.DLL\nFILE *.DLL",
     {"COMPARE A.DLL A.DLL > A.DLL"},
     {}},
    {"an ignore that matches only new files",
     {},
     {{"A.TMP", "a"}},
     "IGNORE *.TMP",
     {"IGNORE A.TMP  > A.TMP"},
     {}},
    // Fault: deleting an emptied duplicate removed another action's name from the index.
    {"ignoring files that two same-named pairs hold",
     {{"A/X.TMP", "a"}, {"B/X.TMP", "b"}},
     {{"A/X.TMP", "c"}, {"B/X.TMP", "d"}},
     "FILE *\nIGNORE *.TMP\nADD A\\X.TMP",
     {"IGNORE X.TMP B\\X.TMP > ", "IGNORE X.TMP  > B\\X.TMP", "COMPARE X.TMP  > A\\X.TMP",
      "IGNORE X.TMP A\\X.TMP > "},
     {18, 8}},
};

class StatementTable : public FileSetFixture,
                       public ::testing::WithParamInterface<StatementCase> {};

TEST_P(StatementTable, GivesTheActionsAndWarningsOfTheRules) {
    const StatementCase& c = GetParam();
    if (c.ShortNames) {
        util::LongNameMode = false;
        settings::Call.LongNamesInPatch = false;
    }
    Scan(c.Old, c.New);
    ASSERT_EQ(ErrorOf([&] { Run(c.Commands); }), 0);
    EXPECT_EQ(Actions(), c.Actions);
    EXPECT_EQ(Warnings, c.Warnings);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatementTable, ::testing::ValuesIn(Cases), [](const auto& param) {
    std::string name;
    for (const char* p = param.param.Title; *p; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
});

TEST_F(FileSetFixture, TwoOldRootsWithOnePathCannotBePaired) {
    WriteTree("one", {{"SUB/X.DLL", "a"}});
    WriteTree("two", {{"SUB/X.DLL", "b"}});
    WriteTree("new", {{"SUB/X.DLL", "c"}});
    ScanItems(settings::OLD, {{.Name = u"one", .Mode = fileset::DirSpecMode::RECURSIVE},
                              {.Name = u"two", .Mode = fileset::DirSpecMode::RECURSIVE}});
    ScanItems(settings::NEW, {{.Name = u"new", .Mode = fileset::DirSpecMode::RECURSIVE}});
    Run("FILE *.*");
    EXPECT_EQ(Warnings, (std::vector<int>{37, 18}));
    EXPECT_TRUE(util::Messages.FatalWarning);
    // The first old file is paired; the second goes alone.
    EXPECT_EQ(Actions(), (std::vector<std::string>{"COMPARE X.DLL SUB\\X.DLL > SUB\\X.DLL",
                                                   "COMPARE X.DLL SUB\\X.DLL > "}));
}

TEST_F(FileSetFixture, GroupBlockMakesOneActionAtItsEnd) {
    Scan({{"A.DLL", "a"}, {"GONE.DLL", "g"}}, {{"A.DLL", "b"}, {"B.DLL", "c"}});
    Run("FILE A.DLL");
    settings::Block.InsideFileBlock = true;
    settings::Block.GroupMode = true;
    settings::Block.EntryName = u"ALL";
    fileset::ClaimedFiles group;
    const std::vector<FNString> added = {u"*.DLL"};
    const std::vector<FNString> deleted = {u"GONE.DLL"};
    fileset::ProcessAddList(added, &group);  // A.DLL is held by an explicit name: warning 34
    fileset::ProcessDeleteList(deleted, &group);
    fileset::ProcessAddList(added, &group);  // B.DLL a second time: it counts once
    fileset::CreateAction(fileset::ActionCode::ACTION_COMPARE, group);
    EXPECT_EQ(Actions(), (std::vector<std::string>{"COMPARE A.DLL A.DLL > A.DLL",
                                                   "COMPARE ALL GONE.DLL > B.DLL"}));
    EXPECT_EQ(Warnings, (std::vector<int>{34, 34}));
}

TEST_F(FileSetFixture, IgnoreIsRefusedInsideAGroup) {
    Scan({{"A.TMP", "a"}}, {});
    settings::Block.InsideFileBlock = true;
    settings::Block.GroupMode = true;
    Run("IGNORE *.TMP");
    EXPECT_EQ(Warnings, (std::vector<int>{35}));
    EXPECT_EQ(Actions(), std::vector<std::string>{});
}

// Fault: a refused RENAME kept its file list, and a few dozen exhausted the build heap.
TEST_F(FileSetFixture, RefusedRenamesLeaveNothingBehind) {
    Scan({{"OLD.DLL", "a"}}, {{"NEW.DLL", "b"}});
    Run("DELETE OLD.DLL");
    const int error = ErrorOf([] {
        for (int i = 0; i < 200; ++i) {
            fileset::ProcessRename(u"OLD.DLL", u"NEW.DLL", nullptr);
        }
    });
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Warnings.size(), 200u);
    EXPECT_EQ(Actions(), std::vector<std::string>{"COMPARE OLD.DLL OLD.DLL > "});
}

TEST_F(FileSetFixture, EightThreeBuildReadsStarAsStarDotStar) {
    util::LongNameMode = false;
    settings::Call.LongNamesInPatch = false;
    Scan({{"A.DLL", "a"}, {"NOEXT", "n"}}, {{"A.DLL", "b"}, {"NOEXT", "m"}});
    Run("FILE *");
    EXPECT_EQ(Actions(), (std::vector<std::string>{"COMPARE A.DLL A.DLL > A.DLL",
                                                   "COMPARE NOEXT NOEXT > NOEXT"}));
    EXPECT_EQ(Warnings, std::vector<int>{});
}

TEST_F(FileSetFixture, TemporaryFilesGoFirstTheLastMadeFirst) {
    Scan({{"A.DLL", "a"}}, {{"A.DLL", "b"}});
    WriteWholeFile("T1.TMP", "1");
    WriteWholeFile("T2.TMP", "2");
    Run("FILE A.DLL");
    const std::vector<FNString> temps = {u"T1.TMP", u"T2.TMP", u"C:\\TEMP\\*.TMP", u"MISSING.TMP"};
    fileset::ProcessTempFiles(temps);
    const std::vector<std::string> actions = Actions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].rfind("TEMP ", 0), 0u) << actions[0];
    EXPECT_NE(actions[0].find("T2.TMP"), std::string::npos) << actions[0];
    EXPECT_NE(actions[1].find("T1.TMP"), std::string::npos) << actions[1];
    EXPECT_EQ(actions[2], "COMPARE A.DLL A.DLL > A.DLL");
    EXPECT_EQ(Warnings, (std::vector<int>{33, 5}));
    EXPECT_TRUE(util::Messages.FatalWarning);
}

}  // namespace
}  // namespace kolvane::test

namespace kolvane::test {
namespace {

TEST_F(FileSetFixture, HistoryBuildsChainTheVersionsOfAName) {
    Scan({}, {{"A/X.DLL", "a"}, {"B/X.DLL", "b"}, {"C/X.DLL", "c"}});
    SetBits(settings::Call.PatchFlags, settings::PatchFlag::HISTORY);
    Run("ADD A\\X.DLL B\\X.DLL C\\X.DLL");
    const fileset::ActionPos first = fileset::ActionHead();
    const fileset::ActionEntry head = fileset::LoadAction(first);
    EXPECT_EQ(head.Code, fileset::ActionCode::ACTION_HISTORY);
    EXPECT_EQ(head.Next, swapix::SXNone);
    const fileset::ActionEntry second = fileset::LoadAction(head.NextVersion);
    const fileset::ActionEntry third = fileset::LoadAction(second.NextVersion);
    EXPECT_EQ(head.LatestVersion, second.NextVersion);
    EXPECT_EQ(second.PrevVersion, first);
    EXPECT_EQ(third.PrevVersion, head.NextVersion);
    EXPECT_EQ(third.NextVersion, swapix::SXNone);
    EXPECT_EQ(SideText(third, settings::NEW), "C\\X.DLL");
    EXPECT_EQ(Warnings, std::vector<int>{});
}

TEST_F(FileSetFixture, AGroupThatMatchedNothingStillMakesItsAction) {
    Scan({}, {});
    settings::Block.InsideFileBlock = true;
    settings::Block.GroupMode = true;
    fileset::ClaimedFiles group;
    const std::vector<FNString> specs = {u"*.DLL"};
    fileset::ProcessAddList(specs, &group);
    fileset::CreateAction(fileset::ActionCode::ACTION_COMPARE, group);
    EXPECT_EQ(Actions(), std::vector<std::string>{"COMPARE   > "});
    EXPECT_EQ(Warnings, std::vector<int>{5});
}

}  // namespace
}  // namespace kolvane::test

namespace kolvane::test {
namespace {

TEST_F(FileSetFixture, ByteHandlingWantsOneExplicitFile) {
    Scan({}, {{"A/A.DAT", "0123456789"}, {"B/A.DAT", "0123456789"}, {"C.DAT", "0123456789"}});
    settings::Block.InsideFileBlock = true;
    fileset::AddByteHandling(settings::Block.PendingByteHandling,
                             {.Type = fileset::ByteHandlingType::BYTE_HANDLING_READ,
                              .Position = 0,
                              .Length = 4,
                              .InputFile = u"USER.DAT"});
    Run("ADD A.DAT\nADD *.DAT\nIGNORE C.DAT");
    // Once for the second A.DAT, once for the wildcard; the IGNORE is refused beside ranges.
    EXPECT_EQ(Warnings, (std::vector<int>{33, 18, 33, 35}));
    const std::vector<std::string> actions = Actions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[2], "COMPARE C.DAT  > C.DAT");
    const fileset::ActionEntry first = fileset::LoadAction(fileset::ActionHead());
    EXPECT_EQ(
        fileset::RangesOf(fileset::FilesOf(first, settings::NEW).at(0).ByteHandling.Read).size(),
        1u);
}

}  // namespace
}  // namespace kolvane::test
