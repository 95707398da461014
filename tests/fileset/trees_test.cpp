// The scanned trees, and how specifications match them.
#include "fileset/matching.h"
#include "fileset_fixture.h"

namespace kolvane::test {
namespace {

using fileset::DirSpecMode;
using fileset::ExistingPos;

struct Match {
    std::string Path;
    bool AnyDir;
    bool Wildcard;
    bool operator==(const Match&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Match& m) {
    return out << m.Path << (m.AnyDir ? " anydir" : "") << (m.Wildcard ? " wild" : "");
}

std::vector<Match> Matches(FNStringView spec, settings::Side side) {
    std::vector<Match> found;
    const auto parsed = util::ParsePath(spec);
    EXPECT_TRUE(parsed.has_value());
    const u32 count = fileset::WalkExistingTree(*parsed, side, [&](ExistingPos file, auto flags) {
        found.push_back({Narrow(fileset::ExistingRelativePathLong(file)), flags.MatchAnyDir,
                         flags.MatchWildcard});
    });
    EXPECT_EQ(count, found.size());
    return found;
}

std::vector<std::string> Paths(FNStringView spec, settings::Side side) {
    std::vector<std::string> paths;
    for (const Match& m : Matches(spec, side)) {
        paths.push_back(m.Path);
    }
    return paths;
}

using TreesTest = FileSetFixture;

TEST_F(TreesTest, ModesEnterWhatTheyAskFor) {
    WriteTree("top",
              {{"F.DAT", "f"}, {"SUB/G.DAT", "g"}, {"SUB/DEEP/H.DAT", "h"}, {"OTHER/I.DAT", "i"}});
    ScanItems(settings::OLD, {{.Name = u"top", .Mode = DirSpecMode::FILES_ONLY}});
    ScanItems(settings::NEW, {{.Name = u"top", .Mode = DirSpecMode::RECURSIVE}});
    EXPECT_EQ(Paths(u"*.DAT", settings::OLD), std::vector<std::string>{"F.DAT"});
    EXPECT_EQ(
        Paths(u"*.DAT", settings::NEW),
        (std::vector<std::string>{"F.DAT", "SUB\\G.DAT", "SUB\\DEEP\\H.DAT", "OTHER\\I.DAT"}));
}

TEST_F(TreesTest, ListedSubfoldersAreScannedByTheirOwnModes) {
    WriteTree("top",
              {{"F.DAT", "f"}, {"SUB/G.DAT", "g"}, {"SUB/DEEP/H.DAT", "h"}, {"OTHER/I.DAT", "i"}});
    fileset::DirSpecItem item{.Name = u"top", .Mode = DirSpecMode::LISTED};
    item.SubItems = {{.Name = u"SUB", .Mode = DirSpecMode::RECURSIVE},
                     {.Name = u"NONE*", .Mode = DirSpecMode::FILES_ONLY}};
    ScanItems(settings::OLD, {item, {.Name = u"top", .Mode = DirSpecMode::FILES_ONLY}});
    ScanItems(settings::NEW, {});
    EXPECT_EQ(Warnings, std::vector<int>{41});
    EXPECT_TRUE(util::Messages.FatalWarning);
    // The second root is read in step, after the first item's sub-items.
    EXPECT_EQ(Paths(u"*.DAT", settings::OLD),
              (std::vector<std::string>{"F.DAT", "F.DAT", "SUB\\G.DAT", "SUB\\DEEP\\H.DAT"}));
    // OTHER was entered, as an empty folder.
    EXPECT_EQ(Paths(u"OTHER\\*.*", settings::OLD), std::vector<std::string>{});
}

TEST_F(TreesTest, SameNamesAreChainedByRelativePath) {
    Scan({{"B/X.DAT", "1"}, {"X.DAT", "2"}, {"A/X.DAT", "3"}, {"A/B/X.DAT", "4"}, {"A/Y.DAT", "5"}},
         {});
    EXPECT_EQ(Paths(u"X.DAT", settings::OLD),
              (std::vector<std::string>{"A\\B\\X.DAT", "A\\X.DAT", "B\\X.DAT", "X.DAT"}));
}

TEST_F(TreesTest, EntriesAddedOneByOneKeepTheChainInOrder) {
    std::filesystem::create_directories("root");
    const auto root = util::FNfullpath(u"root");
    ASSERT_TRUE(root.has_value());
    const ExistingPos top = fileset::AddExistingRoot(*root, settings::NEW, settings::NoIndex);
    auto found = [](const char* name, u8 attributes) {
        util::FoundFileRecord record;
        std::string_view(name).copy(record.Name, sizeof record.Name - 1);
        const FNString wide = Wide(name);
        std::copy(wide.begin(), wide.end(), record.LongName);
        record.Attributes = attributes;
        return record;
    };
    const ExistingPos c =
        fileset::AddExistingEntry(found("C", FileAttribute::IS_DIR), top, settings::NEW, false);
    const ExistingPos a =
        fileset::AddExistingEntry(found("A", FileAttribute::IS_DIR), top, settings::NEW, false);
    for (const ExistingPos folder : {c, top, a}) {
        fileset::AddExistingEntry(found("X.DAT", 0), folder, settings::NEW, false);
    }
    // One that exists already is found again.
    EXPECT_EQ(
        fileset::AddExistingEntry(found("A", FileAttribute::IS_DIR), top, settings::NEW, true), a);
    EXPECT_EQ(Paths(u"X.DAT", settings::NEW),
              (std::vector<std::string>{"A\\X.DAT", "C\\X.DAT", "X.DAT"}));
    EXPECT_EQ(fileset::ExistingFullPath(top), *root);
    EXPECT_EQ(fileset::ExistingFullPath(a), *root + u"\\A");
}

TEST_F(TreesTest, KeepPathNamesEntriesByTheirPaths) {
    WriteTree("old", {{"SUB/A.DAT", "a"}});
    WriteTree("new", {{"SUB/A.DAT", "b"}});
    ScanItems(settings::OLD, {{.Name = u"old", .Mode = DirSpecMode::KEEP_PATHS}});
    ScanItems(settings::NEW, {{.Name = u"new", .Mode = DirSpecMode::KEEP_PATHS}});
    Run("FILE *.DAT");
    EXPECT_EQ(Actions(), std::vector<std::string>{"COMPARE SUB\\A.DAT SUB\\A.DAT > SUB\\A.DAT"});
    const fileset::ActionEntry action = fileset::LoadAction(fileset::ActionHead());
    EXPECT_TRUE(HasAny(action.ActionFlags, fileset::ActionFlag::NAME_GIVEN));
    EXPECT_TRUE(HasAny(action.ActionFlags, fileset::ActionFlag::DIRECTORY));
    ASSERT_NE(action.DirId, settings::NoIndex);
    EXPECT_EQ(settings::DirectoryName(action.DirId), u"SUB");
    EXPECT_TRUE(HasAny(action.Behaviour, settings::BehaviourBit::CREATE_SUBDIR));
    EXPECT_EQ(settings::DirectoryKindOf(action.Behaviour), settings::DirectoryKind::ADD_TO_DIR);
}

TEST_F(TreesTest, SpecificationsReportHowTheyMatched) {
    Scan({{"A/B/C.DAT", "c"}, {"A/D.DAT", "d"}, {"FOO", "f"}, {"FOO.TXT", "t"}}, {});
    struct Case {
        const char16_t* Spec;
        std::vector<Match> Expected;
    };
    const Case cases[] = {
        {u"A\\B\\C.DAT", {{"A\\B\\C.DAT", false, false}}},
        {u"*\\B\\C.DAT", {{"A\\B\\C.DAT", true, false}}},
        {u"A\\B\\*.DAT", {{"A\\B\\C.DAT", false, true}}},
        {u"C.DAT", {{"A\\B\\C.DAT", true, false}}},
        {u"\\C.DAT", {{"A\\B\\C.DAT", true, false}}},
        {u"A\\*.DAT", {{"A\\D.DAT", false, true}}},
        {u"FOO.", {{"FOO", true, false}}},
        {u"A\\B", {}},      // an explicit last level never matches a folder
        {u"D.DAT\\X", {}},  // nor an explicit folder level a file
        {u"A\\.\\D.DAT", {{"A\\D.DAT", false, false}}},
        {u"A\\B\\..\\D.DAT", {{"A\\D.DAT", false, false}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Matches(c.Spec, settings::OLD), c.Expected) << Narrow(c.Spec);
    }
}

TEST_F(TreesTest, AbsoluteSpecificationsStartAtTheirRoot) {
    Scan({{"A/C.DAT", "c"}}, {});
    const FNString root = util::FNshortpath(u"old").value();
    EXPECT_EQ(Matches(root + u"\\A\\C.DAT", settings::OLD),
              (std::vector<Match>{{"A\\C.DAT", false, false}}));
    EXPECT_EQ(Matches(root + u"\\A\\*.DAT", settings::OLD),
              (std::vector<Match>{{"A\\C.DAT", false, true}}));
    EXPECT_EQ(Matches(root + u"X\\A\\C.DAT", settings::OLD), std::vector<Match>{});
}

TEST_F(TreesTest, WildcardsKeepToTheCurrentSystemAndExplicitNamesDoNot) {
    WriteTree("one", {{"X.DAT", "1"}});
    WriteTree("two", {{"X.DAT", "2"}});
    ScanItems(settings::OLD, {{.Name = u"one", .Mode = DirSpecMode::FILES_ONLY, .SystemIndex = 0},
                              {.Name = u"two", .Mode = DirSpecMode::FILES_ONLY, .SystemIndex = 1}});
    settings::Call.SystemIndex = 0;
    EXPECT_EQ(Matches(u"*.DAT", settings::OLD).size(), 1u);
    EXPECT_EQ(Matches(u"X.DAT", settings::OLD).size(), 2u);
    EXPECT_EQ(Matches(u"*\\X.DAT", settings::OLD).size(), 0u);
}

TEST_F(TreesTest, TheOtherSideIsSearchedByPath) {
    Scan({{"SUB/X.DAT", "1"}, {"X.DAT", "2"}}, {{"SUB/X.DAT", "3"}});
    const auto newFile = util::ParsePath(u"SUB\\X.DAT");
    std::vector<std::string> found;
    fileset::WalkExistingTree(*newFile, settings::NEW, [&](ExistingPos file, auto) {
        fileset::ForEachExistingMatch(file, settings::OLD, [&](ExistingPos twin, auto flags) {
            EXPECT_FALSE(flags.MatchAnyDir);
            EXPECT_FALSE(flags.MatchWildcard);
            found.push_back(Narrow(fileset::ExistingRelativePathLong(twin)));
        });
    });
    EXPECT_EQ(found, std::vector<std::string>{"SUB\\X.DAT"});
}

TEST_F(TreesTest, RecursiveWildcardsDescendIntoEveryFolder) {
    Scan({{"A.TMP", "1"}, {"SUB/B.TMP", "2"}, {"SUB/DEEP/C.TMP", "3"}, {"D.TXT", "4"}}, {});
    settings::Call.RecursiveMatch = true;
    EXPECT_EQ(Paths(u"SUB\\*.TMP", settings::OLD),
              (std::vector<std::string>{"SUB\\B.TMP", "SUB\\DEEP\\C.TMP"}));
    settings::Call.RecursiveMatch = false;
    EXPECT_EQ(Paths(u"SUB\\*.TMP", settings::OLD), std::vector<std::string>{"SUB\\B.TMP"});
}

// Many files of one name in many folders: every one is found, paired and made an action.
TEST_F(TreesTest, ManySameNamedFilesAreAllPaired) {
    constexpr int folders = 600;
    Tree tree;
    for (int i = 0; i < folders; ++i) {
        tree["D" + std::to_string(i) + "/INDEX.HTM"] = std::to_string(i);
    }
    Scan(tree, tree);
    settings::Process.AutoMatch = true;
    SetBits(settings::Call.PatchFlags, settings::PatchFlag::ALLOW_DUPLICATES);
    Run("FILE *.HTM");
    const std::vector<std::string> actions = Actions();
    ASSERT_EQ(actions.size(), static_cast<std::size_t>(folders));
    for (const std::string& action : actions) {
        const std::size_t arrow = action.find(" > ");
        ASSERT_NE(arrow, std::string::npos);
        const std::string oldPath =
            action.substr(action.find(' ', 8) + 1, arrow - action.find(' ', 8) - 1);
        EXPECT_EQ(oldPath, action.substr(arrow + 3)) << action;
    }
    EXPECT_EQ(Warnings, std::vector<int>{});
}

}  // namespace
}  // namespace kolvane::test

namespace kolvane::test {
namespace {

TEST_F(FileSetFixture, NamesThatDoNotParseAreBypassed) {
    Scan({{"A|B.DAT", "x"}, {"OK.DAT", "y"}}, {});
    EXPECT_EQ(Warnings, std::vector<int>{49});
    Run("DELETE *.DAT");
    EXPECT_EQ(Actions(), std::vector<std::string>{"COMPARE OK.DAT OK.DAT > "});
}

}  // namespace
}  // namespace kolvane::test

namespace kolvane::test {
namespace {

TEST_F(FileSetFixture, TheDebugLogShowsBothIndexes) {
    WriteTree("old", {{"Z.DAT", "z"}, {"SUB/X.DAT", "1"}, {"X.DAT", "2"}});
    util::Messages.LogFile = util::FNfopen(u"dump.log", platform::OpenMode::CREATE);
    util::Messages.LogMask = util::LogClass::FOLDER_DUMP | util::LogClass::NAME_DUMP;
    ScanItems(settings::OLD, {{.Name = u"old", .Mode = fileset::DirSpecMode::RECURSIVE}});
    ASSERT_TRUE(util::Messages.LogFile.Close());
    const std::string root = Narrow(util::FNshortpath(u"old").value());
    EXPECT_EQ(ReadWholeFile("dump.log"),
              "\nSUBDIR HEAP WALK\n"
              "\nROOT DIRECTORY '" +
                  root +
                  "\n"
                  "\n  Directory 'SUB'\n"
                  "    File 'X.DAT'\n"
                  "  File 'X.DAT'\n"
                  "  File 'Z.DAT'\n"
                  "\nNAME HEAP WALK\n"
                  "  Name 'X.DAT'  (" +
                  root +
                  "\\SUB\\X.DAT)\n"
                  "    '" +
                  root +
                  "\\X.DAT'\n"
                  "  Name 'Z.DAT'  (" +
                  root + "\\Z.DAT)\n");
}

}  // namespace
}  // namespace kolvane::test

namespace kolvane::test {
namespace {

// Names that no code page spells, names without an extension and empty files are all kept.
TEST_F(FileSetFixture, NoFileIsLost) {
    const Tree tree = {{"\xE2\x82\xAC.DAT", "euro"},  // U+20AC
                       {"\xE2\x82\xAC\xE2\x82\xAC.DAT", "two"},
                       {"\xC3\xA9.DAT", ""},  // U+00E9, empty
                       {"README", "r"},
                       {"SUB/README", ""}};
    Scan(tree, tree);
    Run("FILE *");
    EXPECT_EQ(Actions().size(), 5u);
    for (fileset::ActionPos pos = fileset::ActionHead(); pos != swapix::SXNone;) {
        const fileset::ActionEntry action = fileset::LoadAction(pos);
        const auto oldFiles = fileset::FilesOf(action, settings::OLD);
        const auto newFiles = fileset::FilesOf(action, settings::NEW);
        ASSERT_EQ(oldFiles.size(), 1u);
        ASSERT_EQ(newFiles.size(), 1u);
        EXPECT_EQ(fileset::ExistingRelativePathLong(oldFiles[0].Existing),
                  fileset::ExistingRelativePathLong(newFiles[0].Existing));
        pos = action.Next;
    }
    // An explicit long name is found through the long-name index.
    EXPECT_EQ(Warnings, std::vector<int>{18});  // the two READMEs
    const std::vector<FNString> euro = {u"\u20AC.DAT"};
    const settings::Side newSide[] = {settings::NEW};
    fileset::IgnoreFiles(newSide, euro);
    EXPECT_EQ(Warnings, std::vector<int>{18});
    EXPECT_EQ(Actions().size(), 6u);
}

}  // namespace
}  // namespace kolvane::test

namespace kolvane::test {
namespace {

// OEM has no euro sign; its stand-in must not make the name that of another file.
TEST_F(FileSetFixture, ANameThatOemCannotSpellFindsOnlyItself) {
    Scan({{"E.DAT", "e"}, {"?.DAT", "q"}}, {});
    const std::vector<FNString> euro = {u"\u20AC.DAT"};
    fileset::ProcessDeleteList(euro, nullptr);
    EXPECT_EQ(Actions(), std::vector<std::string>{});
    EXPECT_EQ(Warnings, std::vector<int>{5});
}

}  // namespace
}  // namespace kolvane::test

namespace kolvane::test {
namespace {

// A sub-item with sub-items of its own that matches two folders leaves the items in step.
TEST_F(FileSetFixture, NestedSubItemsStayInStep) {
    WriteTree("top", {{"S1/X/F.DAT", "f"}, {"S2/X/G.DAT", "g"}, {"S2/Y/H.DAT", "h"}});
    WriteTree("last", {{"L.DAT", "l"}});
    fileset::DirSpecItem nested{.Name = u"S*", .Mode = fileset::DirSpecMode::LISTED};
    nested.SubItems = {{.Name = u"X", .Mode = fileset::DirSpecMode::FILES_ONLY}};
    fileset::DirSpecItem item{.Name = u"top", .Mode = fileset::DirSpecMode::LISTED};
    item.SubItems = {nested};
    ScanItems(settings::OLD, {item, {.Name = u"last", .Mode = fileset::DirSpecMode::FILES_ONLY}});
    const auto parsed = util::ParsePath(u"*.DAT");
    std::vector<std::string> found;
    fileset::WalkExistingTree(*parsed, settings::OLD, [&](fileset::ExistingPos file, auto) {
        found.push_back(Narrow(fileset::ExistingFullPath(file)));
    });
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found[0].ends_with("S1\\X\\F.DAT")) << found[0];
    EXPECT_TRUE(found[1].ends_with("S2\\X\\G.DAT")) << found[1];
    EXPECT_TRUE(found[2].ends_with("last\\L.DAT")) << found[2];
    EXPECT_EQ(Warnings, std::vector<int>{});
}

}  // namespace
}  // namespace kolvane::test
