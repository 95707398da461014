/*
 * Checks path resolution, folder searches, temporary files and environment lookups in a sandbox
 * that is the current folder. Expected paths are built from the sandbox's own absolute path, so
 * the tests do not depend on where it lies. Searches go mostly through a helper that walks
 * FindFirst and FindNext to the end and returns the names; lists of several names are compared as
 * sets, because no order of listing is promised.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "platform/names.h"
#include "support/sandbox.h"

namespace kolvane::test {
namespace {

class FoldersTest : public ::testing::Test {
protected:
    Sandbox Folder;
};

// Returns the names that a pattern matches, in the order found. FindFirst already fills data with
// the first match, so that name is stored before FindNext asks for another. A search that cannot
// start gives an empty list, so "no match" and "no such folder" look the same to the caller.
std::vector<FNString> Search(const FNString& pattern) {
    std::vector<FNString> names;
    FindData data{};
    const platform::Search search = platform::FindFirst(pattern.c_str(), data);
    if (search) {
        do {
            names.emplace_back(data.Name);
        } while (platform::FindNext(search, data));
    }
    return names;
}

std::set<FNString> Sorted(const std::vector<FNString>& names) {
    return {names.begin(), names.end()};
}

TEST_F(FoldersTest, FullPathsAreWorkedOutFromTheCurrentFolder) {
    // Appending an empty name to a path leaves a trailing separator, so this value ends in a
    // backslash and CurrentFolder's does not.
    const FNString here = Absolute("");
    EXPECT_EQ(platform::CurrentFolder().value() + u'\\', here);
    EXPECT_EQ(platform::FullPath(u"a.txt"), here + u"a.txt");
    EXPECT_EQ(platform::FullPath(u"sub\\..\\b\\.\\c"), here + u"b\\c");
    // A trailing backslash survives the conversion.
    EXPECT_EQ(platform::FullPath(u"sub\\"), here + u"sub\\");
    // The drive letter and its colon. A path that starts with a backslash but names no drive is
    // taken to be on the current one, and ".." at the root stays at the root.
    const FNString drive = here.substr(0, 2);
    EXPECT_EQ(platform::FullPath(u"\\x\\y"), drive + u"\\x\\y");
    EXPECT_EQ(platform::FullPath((drive + u"\\..").c_str()), drive + u"\\");
    // Narrow copies one byte per character, which is exact for ASCII paths.
    EXPECT_EQ(platform::CurrentFolderNarrow(), Narrow(*platform::CurrentFolder()));
    EXPECT_EQ(platform::FullPath("a.txt"), Narrow(here) + "a.txt");
}

TEST_F(FoldersTest, ShortPathNeedsAnExistingName) {
    WriteWholeFile("short.txt", "");
    EXPECT_TRUE(platform::ShortPath(Absolute("short.txt").c_str()));
    EXPECT_FALSE(platform::ShortPath(Absolute("missing.txt").c_str()));
    EXPECT_TRUE(platform::ShortPath("short.txt"));
    EXPECT_FALSE(platform::ShortPath("missing.txt"));
}

TEST_F(FoldersTest, SearchesMatchWildcardsWithoutRegardToCase) {
    WriteTree(".",
              {{"alpha.txt", "1"}, {"Beta.TXT", "22"}, {"gamma", "333"}, {"sub/inner.txt", ""}});
    EXPECT_EQ(Sorted(Search(u"*")),
              (std::set<FNString>{u".", u"..", u"alpha.txt", u"Beta.TXT", u"gamma", u"sub"}));
    // "*.*" also has to match names without a dot, such as "gamma" and "sub".
    EXPECT_EQ(Sorted(Search(u"*.*")), Sorted(Search(u"*")));
    EXPECT_EQ(Sorted(Search(u"*.txt")), (std::set<FNString>{u"alpha.txt", u"Beta.TXT"}));
    EXPECT_EQ(Search(u"?AMM?"), std::vector<FNString>{u"gamma"});
    // The names found are bare: the folder part of the pattern is not repeated in them.
    EXPECT_EQ(Search(u"SUB\\*.TXT"), std::vector<FNString>{u"inner.txt"});
    EXPECT_TRUE(Search(u"*.none").empty());
    EXPECT_TRUE(Search(u"missing\\*").empty());

    FindData data{};
    const platform::Search search = platform::FindFirst(u"gamma", data);
    ASSERT_TRUE(search);
    EXPECT_EQ(data.SizeLow, 3u);
    EXPECT_EQ(data.SizeHigh, 0u);
    EXPECT_FALSE(HasAny(data.Attributes, FileAttribute::IS_DIR));
    // A pattern without wildcards has one match at most, so there is nothing to go on to.
    EXPECT_FALSE(platform::FindNext(search, data));
    ASSERT_TRUE(platform::FindFirst(u"sub", data));
    EXPECT_TRUE(HasAny(data.Attributes, FileAttribute::IS_DIR));

    // The write time is a file time that converts to a plausible local time.
    const u64 written = (u64{data.WriteTime[1]} << 32) | data.WriteTime[0];
    // WriteTime holds the low half first, and the high half is widened to 64 bits before the
    // shift. The data is that of "sub", which this test has just created, so its year is the
    // current one.
    const auto local = platform::ToLocalTime(written);
    ASSERT_TRUE(local);
    EXPECT_GE(local->Year, 2020);
    EXPECT_EQ(local->Year, platform::Now().Year);
}

TEST_F(FoldersTest, NarrowSearchesGiveNamesInTheirCodePage) {
    WriteWholeFile("caf\u00E9.txt", "");
    platform::SetFileApiCodePage(CodePage::OEM);
    FindData data{};
    // The pattern's bytes are read in the current code page, while data.Name is wide in both
    // cases. "caf*" is plain ASCII, but the later "caf\xE9.*" finds the file only when 0xE9 is
    // read as ANSI.
    ASSERT_TRUE(platform::FindFirst("caf*", data));
    EXPECT_EQ(FNString(data.Name), u"caf\u00E9.txt");
    platform::SetFileApiCodePage(CodePage::ANSI);
    ASSERT_TRUE(platform::FindFirst("caf\xE9.*", data));
    EXPECT_EQ(FNString(data.Name), u"caf\u00E9.txt");
}

TEST_F(FoldersTest, TempFilesAreNewUniqueAndHeldFromTheStart) {
    using platform::OpenMode;
    const auto folder = platform::TempFolder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->ends_with(u'\\'));
    const FNString here = Absolute("");
    // The prefix has four letters, of which only the first three are used. The file name is then
    // "kmd", four more characters and ".tmp", 3 + 4 + 4 = 11 in all.
    auto first = platform::CreateTempFile(here, u"kmdx", OpenMode::CREATE_NEW);
    auto second = platform::CreateTempFile(here, u"kmdx", OpenMode::CREATE_NEW_SHARED);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->Name, second->Name);
    for (const FNString& name : {first->Name, second->Name}) {
        EXPECT_TRUE(name.starts_with(here + u"kmd"));
        EXPECT_TRUE(name.ends_with(u".tmp"));
        EXPECT_EQ(name.size(), here.size() + std::u16string_view(u"kmd0000.tmp").size());
        EXPECT_EQ(platform::QueryFile(name.c_str())->Size, 0u);
        // Held from the start: nobody can delete it while it is open.
        EXPECT_FALSE(platform::Remove(name.c_str()));
    }
    // The exclusive one admits no other opener; the shared one admits readers and writers.
    EXPECT_FALSE(platform::Open(first->Name.c_str(), OpenMode::UPDATE));
    EXPECT_TRUE(platform::Open(second->Name.c_str(), OpenMode::UPDATE));
    // Both handles have to go first, since Remove was refused while they were open.
    first->Handle.reset();
    second->Handle.reset();
    EXPECT_TRUE(platform::Remove(first->Name.c_str()));
    EXPECT_TRUE(platform::Remove(second->Name.c_str()));
    EXPECT_FALSE(platform::CreateTempFile(here + u"missing", u"kmd", OpenMode::CREATE_NEW));

    // The variable TMP, which the sandbox sets, names the temporary folder.
    auto scratch = platform::CreateTempFile(*folder, u"kmd", OpenMode::CREATE_NEW);
    ASSERT_TRUE(scratch);
    // Closing does not delete the file: it is still counted in the scratch folder and has to be
    // removed by name.
    scratch->Handle.reset();
    EXPECT_EQ(Folder.ScratchFiles().size(), 1u);
    platform::Remove(scratch->Name.c_str());
}

TEST_F(FoldersTest, EnvironmentAndProgram) {
    SetEnvironment("KOLVANE_TEST_VARIABLE", "some value");
    EXPECT_EQ(platform::EnvironmentVariable(u"KOLVANE_TEST_VARIABLE"), u"some value");
    EXPECT_EQ(platform::EnvironmentVariable(u"kolvane_test_variable"), u"some value");
    SetEnvironment("KOLVANE_TEST_VARIABLE", "");
    // A variable set to an empty text is reported as having no value.
    EXPECT_FALSE(platform::EnvironmentVariable(u"KOLVANE_TEST_VARIABLE"));

    const FNString program = platform::HostProgramPath();
    EXPECT_TRUE(program.find(u"platform_test") != FNString::npos);
    EXPECT_TRUE(platform::QueryFile(program.c_str()));
    // A failed query counts as 0 and so fails this check too.
    EXPECT_GT(platform::MaxComponentLength().value_or(0), 12u);
}

}  // namespace
}  // namespace kolvane::test
