#include "util/path_search.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "support/sandbox.h"
#include "support/system.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::util {
namespace {

FNString Wide(std::string_view ascii) {
    return FNString(ascii.begin(), ascii.end());
}

std::string Narrow(FNStringView ascii) {
    return std::string(ascii.begin(), ascii.end());
}

/// The path at which the search found the name, or none.
std::optional<FNString> Search(FNStringView name, FNStringView searchSpec) {
    FNString text(name);
    return PathSearch(text, searchSpec) ? std::optional(text) : std::nullopt;
}

class PathSearchTest : public ::testing::Test {
protected:
    PathSearchTest() {
        LongNameMode = true;
        Messages = {};
    }
    ~PathSearchTest() override {
        LongNameMode = false;
        HostFileSystem = {};
        Messages = {};
        test::SetEnvironment("KVSEARCH", "");
    }

    /// The sandbox's folder with a relative name behind it.
    FNString InFolder(std::string_view relative) const { return JoinPath(Folder, Wide(relative)); }

    test::Sandbox Sandbox;
    FNString Folder = *FNgetcwd();
};

TEST_F(PathSearchTest, ExistingFilesAreFilesThatExist) {
    test::WriteWholeFile("file.txt", "x");
    test::WriteWholeFile("dir/inner.txt", "x");
    EXPECT_TRUE(IsExistingFile(u"file.txt"));
    EXPECT_TRUE(IsExistingFile(InFolder("dir\\inner.txt")));
    EXPECT_FALSE(IsExistingFile(u"dir"));
    EXPECT_FALSE(IsExistingFile(u"missing.txt"));
    EXPECT_FALSE(IsExistingFile(u"."));
    EXPECT_FALSE(IsExistingFile(u".."));
}

TEST_F(PathSearchTest, TheCurrentFolderAndVariables) {
    test::WriteWholeFile("here.txt", "x");
    test::WriteWholeFile("sub/deep.txt", "x");
    test::WriteWholeFile("one/there.txt", "x");
    test::WriteWholeFile("two/there.txt", "x");
    test::WriteWholeFile("two/only.txt", "x");
    const std::string one = test::LibraryPath(std::filesystem::current_path() / "one");
    const std::string two = test::LibraryPath(std::filesystem::current_path() / "two");
    test::SetEnvironment("KVSEARCH", ";C:\\missing;;" + one + ";" + two + "\\");

    EXPECT_EQ(Search(u"here.txt", u"C|EKVSEARCH"), InFolder("here.txt"));
    EXPECT_EQ(Search(u"there.txt", u"C|EKVSEARCH"), Wide(one) + u"\\there.txt");
    EXPECT_EQ(Search(u"only.txt", u"||EKVUNSET|C|EKVSEARCH"), Wide(two) + u"\\only.txt");
    // A name with a folder part is looked for as given, and only there.
    EXPECT_EQ(Search(u"sub\\deep.txt", u"C|EKVSEARCH"), u"sub\\deep.txt");
    EXPECT_EQ(Search(u"two\\only.txt", u"EKVSEARCH|Sone;two"), std::nullopt);
    EXPECT_EQ(Search(u"missing.txt", u"C|EKVSEARCH|X|EKVUNSET"), std::nullopt);
    EXPECT_EQ(Search(u"here.txt", u"EKVSEARCH|Q"), std::nullopt);
}

TEST_F(PathSearchTest, In83ModeTheNameComesBackUpperCase) {
    LongNameMode = false;
    test::WriteWholeFile("here.txt", "x");
    const std::optional<FNString> found = Search(u"here.txt", u"C");
    ASSERT_TRUE(found.has_value());
    EXPECT_TRUE(found->ends_with(u"\\HERE.TXT"));
    EXPECT_EQ(*found, ToUpper(InFolder("here.txt")));
    // Also when it is not found, so that the report of a missing file shows it so.
    FNString missing = u"sub\\Missing.txt";
    EXPECT_FALSE(PathSearch(missing, u"C|EKVSEARCH"));
    EXPECT_EQ(missing, u"SUB\\MISSING.TXT");
    LongNameMode = true;
    missing = u"sub\\Missing.txt";
    EXPECT_FALSE(PathSearch(missing, u"C"));
    EXPECT_EQ(missing, u"sub\\Missing.txt");
}

TEST_F(PathSearchTest, FolderListsAndTrees) {
    test::WriteWholeFile("s1/x.txt", "x");
    test::WriteWholeFile("s2/y.txt", "x");
    test::WriteWholeFile("tree/a/b/target.txt", "x");
    test::WriteWholeFile("tree/c/target.txt", "x");
    test::WriteWholeFile("tree/c/d/other.txt", "x");
    EXPECT_EQ(Search(u"y.txt", u"Ss1;s2"), u"s2\\y.txt");
    EXPECT_EQ(Search(u"target.txt", u"Ss1;tree|Ttree"), u"tree\\a\\b\\target.txt");
    EXPECT_EQ(Search(u"other.txt", u"Ts1;tree"), u"tree\\c\\d\\other.txt");
    EXPECT_EQ(Search(u"none.txt", u"Ttree"), std::nullopt);
}

TEST_F(PathSearchTest, ATreeSearchAsksTheHostEveryFiftyFolders) {
    for (int i = 0; i < 120; ++i) {
        std::filesystem::create_directories("tree/f" + std::to_string(i));
    }
    static int idleCalls = 0;
    static bool stop = false;
    idleCalls = 0;
    stop = false;
    Messages.Dispatcher = [](DispatcherCode code, const DispatcherDatum&) {
        idleCalls += code == DispatcherCode::IDLE;
        return stop ? Answer::STOP : Answer::GO_ON;
    };
    EXPECT_EQ(Search(u"none.txt", u"Ttree"), std::nullopt);
    EXPECT_EQ(Search(u"none.txt", u"Ttree"), std::nullopt);
    // 121 folders a search, counted on across searches: 4 or 5 times, by where the count stood.
    EXPECT_GE(idleCalls, 4);
    EXPECT_LE(idleCalls, 5);

    stop = true;
    try {
        Search(u"none.txt", u"Ttree");
        ADD_FAILURE() << "the search went on";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.ErrorNumber, StopCode);
    }
}

TEST_F(PathSearchTest, UniqueNamesFillTheTemplate) {
    const u32 id = platform::ProcessId() & 0xFFFF;
    FNString first = u"kvA";
    for (u32 i = 0, digits = id; i < 5; ++i, digits /= 10) {
        first += static_cast<FNCHAR>(u'0' + digits % 10);
    }
    first += u".swp";
    EXPECT_EQ(MakeUniqueName(u"kv??????.swp"), first);
    EXPECT_EQ(MakeUniqueName(u"kv??????.swp"), first);  // nothing was created

    test::WriteWholeFile(Narrow(first), "");
    std::vector<FNString> taken{first};
    for (int i = 0; i < 3; ++i) {
        const std::optional<FNString> name = MakeUniqueName(u"kv??????.swp");
        ASSERT_TRUE(name.has_value());
        EXPECT_FALSE(FNaccess(*name));
        EXPECT_EQ(std::count(taken.begin(), taken.end(), *name), 0);
        EXPECT_EQ(name->size(), first.size());
        EXPECT_TRUE(name->starts_with(u"kv"));
        taken.push_back(*name);
        test::WriteWholeFile(Narrow(*name), "");
    }
    EXPECT_EQ(MakeUniqueName(u"kv??.swp"), std::nullopt);
}

TEST_F(PathSearchTest, UniqueNamesRunOut) {
    HostFileSystem.Attrib = [](const FNCHAR*, AttribInfo*) { return 0; };  // everything exists
    EXPECT_EQ(MakeUniqueName(u"x???"), std::nullopt);
}

TEST_F(PathSearchTest, RelativeToTheCurrentFolder) {
    for (const bool longNames : {true, false}) {
        LongNameMode = longNames;
        EXPECT_EQ(MakeRelativeToCwd(InFolder("sub\\x.txt")), u"sub\\x.txt");
        FNString lower = InFolder("y");
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](FNCHAR c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; });
        EXPECT_EQ(MakeRelativeToCwd(lower), u"y");
        EXPECT_EQ(MakeRelativeToCwd(Folder), Folder);
        EXPECT_EQ(MakeRelativeToCwd(Folder + u"x\\y"), Folder + u"x\\y");
        EXPECT_EQ(MakeRelativeToCwd(u"D:\\x"), u"D:\\x");
        EXPECT_EQ(MakeRelativeToCwd(u"C:\\elsewhere\\x"), u"C:\\elsewhere\\x");
        EXPECT_EQ(MakeRelativeToCwd(u"rel\\x"), u"rel\\x");
    }
}

}  // namespace
}  // namespace kolvane::util
