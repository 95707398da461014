#include "util/path.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/sandbox.h"
#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::util {
namespace {

class PathTest : public ::testing::Test {
protected:
    ~PathTest() override { LongNameMode = false; }
};

/// The size that the stored record of a parsed path has.
std::size_t RecordBytes(const AnalyzedPath& path) {
    return 8 + 2 * (path.Text.size() + 1) + 522 * path.Components.size();
}

struct ParseCase {
    FNStringView Input;
    bool LongNames;
    std::optional<u16> Flags;  ///< none: invalid
    FNStringView Text;
    std::vector<std::pair<FNString, u16>> Components;
};

TEST_F(PathTest, ParsePathSplitsAndNormalisesNames) {
    const std::vector<ParseCase> cases{
        {u"c:\\dos\\*.exe", false, 13, u"C:\\DOS\\*.EXE", {{u"DOS", 0}, {u"*.EXE", 1}}},
        {u"\\", false, 8, u"\\", {}},
        {u"d:", false, 4, u"D:", {}},
        {u"d:\\", true, 12, u"D:\\", {}},
        {u"\\\\server\\share\\x",
         true,
         12,
         u"\\\\server\\share\\x",
         {{u"server", 0}, {u"share", 0}, {u"x", 0}}},
        {u"c:rel\\Name", true, 4, u"C:rel\\Name", {{u"rel", 0}, {u"Name", 0}}},
        {u".", false, 0, u".", {{u".", 0}}},
        {u"..\\a", true, 0, u"..\\a", {{u"..", 0}, {u"a", 0}}},
        // 8.3 mode cuts, upper-cases and checks only what it keeps.
        {u"abcdefghijkl.abcd", false, 2, u"ABCDEFGH.ABC", {{u"ABCDEFGH.ABC", 2}}},
        {u"abcdefgh+.txt", false, 2, u"ABCDEFGH.TXT", {{u"ABCDEFGH.TXT", 2}}},
        {u"name.", false, 0, u"NAME.", {{u"NAME.", 0}}},
        {u".txt", false, 0, u".TXT", {{u".TXT", 0}}},
        {u"*.*", false, 1, u"*.*", {{u"*.*", 1}}},
        {u"\u00e9t\u00e9", false, 0, u"\u00e9T\u00e9", {{u"\u00e9T\u00e9", 0}}},
        // Long names keep their case and allow what 8.3 names do not.
        {u"My File+,;=[].Text", true, 0, u"My File+,;=[].Text", {{u"My File+,;=[].Text", 0}}},
        {u"a.b.c\\f?le", true, 1, u"a.b.c\\f?le", {{u"a.b.c", 0}, {u"f?le", 1}}},
        {u"ends\0ignored", true, 0, u"ends", {{u"ends", 0}}},
    };
    for (const ParseCase& c : cases) {
        LongNameMode = c.LongNames;
        const std::optional<AnalyzedPath> parsed = ParsePath(c.Input);
        ASSERT_TRUE(parsed.has_value()) << FNtoNarrow(c.Input);
        EXPECT_EQ(parsed->Flags, *c.Flags) << FNtoNarrow(c.Input);
        EXPECT_EQ(parsed->Text, c.Text);
        ASSERT_EQ(parsed->Components.size(), c.Components.size()) << FNtoNarrow(c.Input);
        for (std::size_t i = 0; i < c.Components.size(); ++i) {
            EXPECT_EQ(parsed->Components[i].Name, c.Components[i].first);
            EXPECT_EQ(parsed->Components[i].Flags, c.Components[i].second);
        }
    }
}

TEST_F(PathTest, ParsePathRefusesInvalidNames) {
    const std::vector<std::pair<FNStringView, bool>> invalid{
        {u"", false},        {u"", true},      {u"\\\\", true},
        {u"\\\\\\x", true},  {u"a\\", true},   {u"a\\\\b", true},
        {u"1:x", true},      {u"c:d:x", true}, {u"c:\\\\srv\\x", true},
        {u"\\c:x", true},    {u"a b", false},  {u"ab+c", false},
        {u"a.b.c", false},   {u"a<b", true},   {u"a|b", true},
        {u"a\u0001b", true}, {u"a/b", true},   {u"a\"b", true},
    };
    for (const auto& [input, longNames] : invalid) {
        LongNameMode = longNames;
        EXPECT_FALSE(ParsePath(input).has_value()) << FNtoNarrow(input) << " " << longNames;
    }
}

TEST_F(PathTest, ParsePathBoundsComponentsAndWholePaths) {
    LongNameMode = true;
    EXPECT_TRUE(ParsePath(FNString(259, u'n')).has_value());
    EXPECT_FALSE(ParsePath(FNString(260, u'n')).has_value());

    // 8 + 2 x (2 + 2 x 124 + 1) + 522 x 124 = 65238 bytes; one more component needs 65764.
    FNString path = u"c:";
    std::size_t components = 0;
    while (ParsePath(path + u"\\a") && components < 200) {
        path += u"\\a";
        ++components;
    }
    EXPECT_EQ(components, 124U);
    EXPECT_EQ(RecordBytes(*ParsePath(path)), 65238U);
}

class AnalyzePathTest : public PathTest {
protected:
    AnalyzePathTest() : Folder(*FNgetcwd()) {}

    std::optional<FNString> Analyzed(FNStringView input) {
        const std::optional<AnalyzedPath> parsed = ParsePath(input);
        EXPECT_TRUE(parsed.has_value()) << FNtoNarrow(input);
        const std::optional<AnalyzedPath> absolute = AnalyzePath(*parsed);
        if (!absolute) {
            return std::nullopt;
        }
        EXPECT_EQ(absolute->Flags & 0xC, 0xC);
        // The text and the components tell the same path.
        FNString joined = absolute->Text.substr(0, absolute->Text.starts_with(u"\\\\") ? 1 : 2);
        for (const PathComponent& component : absolute->Components) {
            joined += u'\\' + component.Name;
        }
        EXPECT_EQ(joined == absolute->Text || joined + u'\\' == absolute->Text, true)
            << FNtoNarrow(absolute->Text);
        return absolute->Text;
    }

    test::Sandbox Sandbox;
    FNString Folder;
    FNString Drive = Folder.substr(0, 2);
};

TEST_F(AnalyzePathTest, RelativeNamesGetTheCurrentFolder) {
    LongNameMode = true;
    EXPECT_EQ(Analyzed(u"x"), Folder + u"\\x");
    EXPECT_EQ(Analyzed(u"sub\\.\\x"), Folder + u"\\sub\\x");
    EXPECT_EQ(Analyzed(Drive), Folder);
    EXPECT_EQ(Analyzed(Drive + u"x"), Folder + u"\\x");
    EXPECT_EQ(Analyzed(u"\\top"), Drive + u"\\top");
    EXPECT_EQ(Analyzed(u".."), FNString(FNdirPart(Folder)));
}

TEST_F(AnalyzePathTest, DotsAreResolvedAndMayNotClimbAboveTheRoot) {
    LongNameMode = true;
    EXPECT_EQ(Analyzed(u"C:\\a\\..\\b\\.\\c"), u"C:\\b\\c");
    EXPECT_EQ(Analyzed(u"C:\\a\\b"), u"C:\\a\\b");
    EXPECT_EQ(Analyzed(u"C:\\.."), std::nullopt);
    EXPECT_EQ(Analyzed(u"\\\\.\\share\\..\\x"), u"\\\\.\\x");
    EXPECT_EQ(Analyzed(u"\\\\srv\\..\\.."), std::nullopt);

    const std::optional<AnalyzedPath> root = AnalyzePath(*ParsePath(u"C:\\a\\.."));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->Text, u"C:");
    EXPECT_EQ(root->Flags, 12);
    EXPECT_TRUE(root->Components.empty());

    LongNameMode = false;
    const std::optional<AnalyzedPath> wild = AnalyzePath(*ParsePath(u"c:\\dir\\..\\*.exe"));
    ASSERT_TRUE(wild.has_value());
    EXPECT_EQ(wild->Text, u"C:\\*.EXE");
    EXPECT_EQ(wild->Flags, 13);
}

TEST_F(PathTest, NameAndFolderParts) {
    const std::vector<std::pair<FNStringView, FNStringView>> names{{u"C:\\dir\\file.x", u"file.x"},
                                                                   {u"D:name", u"name"},
                                                                   {u"dir\\", u""},
                                                                   {u"plain", u"plain"},
                                                                   {u"", u""}};
    for (const auto& [path, name] : names) {
        EXPECT_EQ(FNnamePart(path), name);
    }
    const std::vector<std::pair<FNStringView, FNStringView>> folders{
        {u"\\file", u"\\"},
        {u"file", u"."},
        {u"D:file", u"D:."},
        {u"C:\\file", u"C:"},
        {u"C:\\dir\\file", u"C:\\dir"},
        {u"\\\\srv\\share\\f", u"\\\\srv\\share"}};
    for (const auto& [path, folder] : folders) {
        EXPECT_EQ(FNdirPart(path), folder);
    }
    EXPECT_EQ(FNextension(u"C:\\dir.x\\file"), u"");
    EXPECT_EQ(FNextension(u"a.b.c"), u".c");
    EXPECT_EQ(FNextension(u"C:x.y"), u".y");
    EXPECT_EQ(JoinPath(u"C:\\dir", u"f"), u"C:\\dir\\f");
    EXPECT_EQ(JoinPath(u"C:\\", u"f"), u"C:\\f");
    EXPECT_EQ(JoinPath(u"C:", u"f"), u"C:f");
}

}  // namespace
}  // namespace kolvane::util
