/*
 * Runs the platform layer's file functions on real files in a sandbox folder and compares what
 * they report with what helpers such as ReadWholeFile and ReadTree find there. GoogleTest builds a
 * fresh fixture for each test, and the relative names resolve in the folder that the sandbox makes
 * current. A File owns its handle: one returned by Open and not stored is closed at the end of its
 * statement, so the next line can reopen the same name. A named File stays open until it is
 * closed, reset or goes out of scope, which matters wherever sharing or removal is tested.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/names.h"
#include "support/sandbox.h"

namespace kolvane::test {
namespace {

using platform::OpenMode;

class FilesTest : public ::testing::Test {
protected:
    Sandbox Folder;
};

TEST_F(FilesTest, WritesReadsSeeksAndResizes) {
    platform::File file = platform::Open(u"data.bin", OpenMode::CREATE);
    ASSERT_TRUE(file);
    EXPECT_EQ(platform::Write(file, AsBytes("hello, world")), 12u);
    EXPECT_EQ(platform::SizeOf(file), 12u);
    // The file holds 12 bytes, so seeking to 7 leaves 12 - 7 = 5 of them, fewer than the buffer's
    // 16.
    ASSERT_TRUE(platform::Seek(file, 7));
    u8 buffer[16] = {};
    EXPECT_EQ(platform::Read(file, buffer), 5u);  // short only at the end
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "world");
    // At the end of the file Read succeeds with a count of zero, which is different from a result
    // without a value.
    EXPECT_EQ(platform::Read(file, buffer), 0u);

    // From position 3 the file is cut to "hello", then "p!" overwrites the last two bytes to give
    // "help!". Growing it to 8 must add three zero bytes.
    ASSERT_TRUE(platform::Seek(file, 3));
    ASSERT_TRUE(platform::Resize(file, 5));
    EXPECT_EQ(platform::Write(file, AsBytes("p!")), 2u);  // Resize leaves the position alone
    ASSERT_TRUE(platform::Resize(file, 8));
    // The explicit length keeps the zero bytes; without it the string would end at the first one.
    EXPECT_EQ(Contents(file), std::string("help!\0\0\0", 8));
    EXPECT_TRUE(platform::Close(file));
    EXPECT_FALSE(file);
    EXPECT_EQ(ReadWholeFile("data.bin"), std::string("help!\0\0\0", 8));
}

TEST_F(FilesTest, ModesCreateOrRequireTheFile) {
    EXPECT_FALSE(platform::Open(u"missing", OpenMode::READ));
    EXPECT_FALSE(platform::Open(u"missing", OpenMode::UPDATE));
    // CREATE makes a missing file but not a missing parent folder.
    EXPECT_FALSE(platform::Open(u"no-folder\\file", OpenMode::CREATE));

    WriteWholeFile("old", "contents");
    EXPECT_EQ(Contents(platform::Open(u"old", OpenMode::READ)), "contents");
    EXPECT_EQ(Contents(platform::Open(u"old", OpenMode::UPDATE)), "contents");
    // The next checks run on one file, so the modes that keep the contents come first. CREATE
    // empties the file and has to be last.
    EXPECT_TRUE(platform::Open(u"old", OpenMode::APPEND));
    EXPECT_EQ(ReadWholeFile("old"), "contents");
    EXPECT_TRUE(platform::Open(u"old", OpenMode::EXCLUSIVE));
    EXPECT_EQ(ReadWholeFile("old"), "contents");
    EXPECT_FALSE(platform::Open(u"old", OpenMode::CREATE_NEW));
    EXPECT_TRUE(platform::Open(u"old", OpenMode::CREATE));
    EXPECT_EQ(ReadWholeFile("old"), "");

    EXPECT_TRUE(platform::Open(u"new1", OpenMode::APPEND));
    EXPECT_TRUE(platform::Open(u"new2", OpenMode::EXCLUSIVE));
    EXPECT_TRUE(platform::Open(u"new3", OpenMode::CREATE_NEW));
    EXPECT_TRUE(FileExists("new1") && FileExists("new2") && FileExists("new3"));
}

TEST_F(FilesTest, ExclusiveFilesAdmitNobody) {
    WriteWholeFile("shared", "x");
    {
        // This handle lives only to the end of the block. While it is open, other shared openers
        // get in but an exclusive one does not; once it is gone, the same exclusive open succeeds.
        platform::File first = platform::Open(u"shared", OpenMode::READ);
        EXPECT_TRUE(platform::Open(u"shared", OpenMode::READ));
        EXPECT_TRUE(platform::Open(u"shared", OpenMode::UPDATE));
        EXPECT_FALSE(platform::Open(u"shared", OpenMode::EXCLUSIVE));
    }
    platform::File alone = platform::Open(u"shared", OpenMode::EXCLUSIVE);
    ASSERT_TRUE(alone);
    // CREATE is among the refused modes, so the refusal must come before any truncation: the file
    // still reads "x" afterwards.
    for (const OpenMode mode : {OpenMode::READ, OpenMode::UPDATE, OpenMode::CREATE,
                                OpenMode::APPEND, OpenMode::EXCLUSIVE}) {
        EXPECT_FALSE(platform::Open(u"shared", mode));
    }
    EXPECT_FALSE(platform::Remove(u"shared"));
    alone.reset();
    EXPECT_EQ(ReadWholeFile("shared"), "x");
    EXPECT_TRUE(platform::Remove(u"shared"));
    EXPECT_FALSE(FileExists("shared"));
    // Removing a name that no longer exists is a failure, not a silent success.
    EXPECT_FALSE(platform::Remove(u"shared"));
}

TEST_F(FilesTest, NamesAreCaseBlindWithEitherSlash) {
    WriteWholeFile("Folder/Mixed.Txt", "m");
    EXPECT_EQ(Contents(platform::Open(u"FOLDER\\mixed.TXT", OpenMode::READ)), "m");
    EXPECT_EQ(Contents(platform::Open(u"folder/MIXED.txt", OpenMode::READ)), "m");
    EXPECT_EQ(Contents(platform::Open(Absolute("folder/mixed.txt").c_str(), OpenMode::READ)), "m");
    EXPECT_EQ(Contents(platform::Open(u"folder\\..\\Folder\\.\\mixed.txt", OpenMode::READ)), "m");
    // Rewriting through another spelling keeps the file's own.
    platform::File file = platform::Open(u"FOLDER\\MIXED.TXT", OpenMode::CREATE);
    EXPECT_EQ(platform::Write(file, AsBytes("new")), 3u);
    file.reset();
    EXPECT_EQ(ReadTree("Folder"), (Tree{{"Mixed.Txt", "new"}}));
}

TEST_F(FilesTest, QueryFileGivesAttributesAndFullSize) {
    WriteWholeFile("folder/file", "12345");
    const auto file = platform::QueryFile(u"folder\\file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Size, 5u);
    // HasAny tests the whole mask at once, so false means that neither bit is set.
    EXPECT_FALSE(HasAny(file->Attributes, FileAttribute::IS_DIR | FileAttribute::READ_ONLY));
    const auto folder = platform::QueryFile(u"folder");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(HasAny(folder->Attributes, FileAttribute::IS_DIR));
    EXPECT_FALSE(platform::QueryFile(u"folder\\missing"));

    // A size past 32 bits comes back whole. The file is sparse where the system allows.
    constexpr u64 BIG = (u64{5} << 30) + 3;
    // BIG is 5 * 2^30 + 3 = 5368709123. Its low 32 bits alone would read 1073741827, so a lost
    // high half shows up in both size checks, by handle and by name.
    platform::File big = platform::Open(u"big", OpenMode::CREATE);
    ASSERT_TRUE(platform::Resize(big, BIG));
    EXPECT_EQ(platform::SizeOf(big), BIG);
    big.reset();
    EXPECT_EQ(platform::QueryFile(u"big")->Size, BIG);
    EXPECT_TRUE(platform::Remove(u"big"));
}

TEST_F(FilesTest, ReadOnlyFilesCannotBeRemoved) {
    WriteWholeFile("locked", "l");
    namespace fs = std::filesystem;
    fs::permissions("locked",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_TRUE(HasAny(platform::QueryFile(u"locked")->Attributes, FileAttribute::READ_ONLY));
    EXPECT_TRUE(platform::Open(u"locked", OpenMode::READ));
    EXPECT_FALSE(platform::Remove(u"locked"));
    // Giving back the owner's write permission is enough for the same Remove to succeed, so the
    // refusal above came from the attribute.
    fs::permissions("locked", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(platform::Remove(u"locked"));
}

TEST_F(FilesTest, NarrowNamesUseTheFileFunctionsCodePage) {
    // e with acute accent: 0x82 in OEM (437), 0xE9 in ANSI (1252).
    const FNString name = u"caf\u00E9.txt";
    // The code page is a setting shared by the narrow file functions, not an argument of each
    // call. One file is therefore reached by two different byte strings, and the wide name shows
    // which file was really made.
    platform::SetFileApiCodePage(CodePage::OEM);
    platform::File file = platform::Open("caf\x82.txt", OpenMode::CREATE);
    ASSERT_TRUE(file);
    file.reset();
    EXPECT_TRUE(platform::QueryFile(name.c_str()));
    EXPECT_TRUE(platform::QueryFile("caf\x82.txt"));
    platform::SetFileApiCodePage(CodePage::ANSI);
    EXPECT_TRUE(platform::QueryFile("caf\xE9.txt"));
    EXPECT_TRUE(platform::Open("caf\xE9.txt", OpenMode::READ));
    EXPECT_TRUE(platform::Remove("caf\xE9.txt"));
    EXPECT_FALSE(platform::QueryFile(name.c_str()));
}

TEST_F(FilesTest, AdoptsAnOpenHandleAndRefusesTheInvalidOne) {
    WriteWholeFile("host", "from the host");
    // release() gives up the raw handle without closing it, and the adopting File takes it over,
    // so there is one owner at any time.
    platform::File file =
        platform::AdoptHostHandle(platform::Open(u"host", OpenMode::READ).release());
    EXPECT_EQ(Contents(file), "from the host");
    // All bits set is the system's invalid handle value. It must give an empty File, not one that
    // looks open.
    EXPECT_FALSE(platform::AdoptHostHandle(reinterpret_cast<void*>(std::intptr_t{-1})));
}

}  // namespace
}  // namespace kolvane::test
