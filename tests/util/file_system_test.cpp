/*
 * Runs the util file functions in a sandbox folder, against a simulated machine and replaceable
 * host callbacks. The callbacks note what they were asked in the shared Host log, so a test checks
 * the questions put to the host as well as the answers that come back. HostFileSystem, Machine,
 * Host and the file API mode are global state; the fixture starts in OEM mode and puts everything
 * back afterwards, so one test's callbacks do not reach the next. Searches run through the
 * fixture's Listing, which drives FNfindfirst and FNfindnext as a caller would.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/posix/simulation.h"
#include "support/sandbox.h"
#include "support/system.h"
#include "util/file_system.h"

namespace kolvane::test {
namespace {

using platform::Machine;
using platform::OpenMode;
namespace fs = std::filesystem;

// Widens char by char without a code page, so the text has to be ASCII; a byte of 0x80 or more
// would not become the character it stands for.
FNString Wide(std::string_view ascii) {
    return FNString(ascii.begin(), ascii.end());
}

// With no argument, joining the empty path leaves a trailing separator. The result therefore ends
// in a backslash, and tests append a name directly or add a backslash to FNgetcwd before they
// compare.
FNString Here(const std::string& relative = "") {
    return Wide(LibraryPath(fs::current_path() / relative));
}

// The answer with which an Open callback declines. It is const rather than constexpr because a
// reinterpret_cast is not allowed in a constant expression.
void* const INVALID_HANDLE = reinterpret_cast<void*>(std::intptr_t{-1});

/// What the host callbacks were asked, for the tests that install them.
struct HostLog {
    // Each path is copied into a string of its own, so the log does not depend on the caller's
    // buffer after the callback returns.
    std::vector<std::pair<FNString, i32>> Opens;
    std::vector<u32> AttribMasks;
    // In the sequences the tests expect, 0 starts a search, 1 takes the next entry and -1 closes
    // it.
    std::vector<i32> WalkOps;
    std::vector<bool> WalkPatterns;  ///< whether each step passed a pattern
    std::vector<FindData> Entries;   ///< what the host lists
    // Index of the entry that the coming step serves; it equals Entries.size() once the list is
    // used up.
    std::size_t Next = 0;
    u32 Attributes = 0;
    u32 Size = 0;
};
HostLog Host;

void* DeclineOpen(const FNCHAR* path, i32 forWrite) {
    Host.Opens.emplace_back(path, forWrite);
    return INVALID_HANDLE;
}

i32 AnswerAttrib(const FNCHAR*, AttribInfo* info) {
    // The mask is logged as the caller set it, but both fields are filled whatever it asks for.
    // Returning 0 means the host has answered; a test below declines by returning 1.
    Host.AttribMasks.push_back(info->Mask);
    info->Attributes = Host.Attributes;
    info->Size = Host.Size;
    return 0;
}

i32 WalkHost(const FNCHAR* pattern, i32 op, FindData* data) {
    Host.WalkOps.push_back(op);
    Host.WalkPatterns.push_back(pattern != nullptr);
    if (op == KOLVANE_WALK_FIRST) {
        Host.Next = 0;
    }
    // Close is tested along with the end of the list, before the entry is read, so a close hands
    // out no entry and the index stays in range. With an empty list even the first step returns 1,
    // which counts as a host that declines the search.
    if (op == KOLVANE_WALK_CLOSE || Host.Next == Host.Entries.size()) {
        return op == KOLVANE_WALK_CLOSE ? 0 : 1;
    }
    *data = Host.Entries[Host.Next++];
    return 0;
}

FindData Entry(std::u16string_view name, u32 attributes) {
    // Zeroing the record supplies the terminator after the copied name. The copy checks no length,
    // so the name must be shorter than the Name array.
    FindData data{};
    data.Attributes = attributes;
    std::copy(name.begin(), name.end(), data.Name);
    return data;
}

class FileSystemTest : public ::testing::Test {
protected:
    FileSystemTest() { util::SetFileApiMode(CodePage::OEM); }
    // The body runs before the Folder member is destroyed, so the sandbox is torn down with the
    // callbacks and the simulated machine already back at their defaults.
    ~FileSystemTest() override {
        util::HostFileSystem = {};
        Machine = {};
        Host = {};
        util::SetFileApiMode(CodePage::ANSI);
    }

    // Gives the names in the order the search returns them, or an empty list when FNfindfirst
    // accepts nothing. It makes no closing call itself, so the checks on close steps and open
    // handles also cover how a search ends without one.
    static std::vector<FNString> Listing(const FNString& pattern, u32 mask) {
        std::vector<FNString> names;
        util::FindState state;
        if (util::FNfindfirst(pattern, mask, state)) {
            do {
                names.emplace_back(state.Data.Name);
            } while (util::FNfindnext(state));
        }
        return names;
    }

    Sandbox Folder;
};

TEST_F(FileSystemTest, OpensItselfWhenTheHostDeclines) {
    util::HostFileSystem.Open = DeclineOpen;
    WriteWholeFile("in", "input");
    util::Stream in = util::FNfopen(u"in", OpenMode::READ);
    ASSERT_TRUE(in.IsOpen());
    std::string text(5, '\0');
    EXPECT_EQ(in.Read({reinterpret_cast<u8*>(text.data()), 5}), 5u);
    EXPECT_EQ(text, "input");
    // A TEXT stream writes a line feed as carriage return and line feed, so the two characters
    // given here become three bytes on disk.
    util::Stream out = util::FNfopen(u"out", OpenMode::CREATE, util::StreamKind::TEXT);
    EXPECT_TRUE(out.Write("x\n") && out.Close());
    EXPECT_EQ(ReadWholeFile("out"), "x\r\n");
    EXPECT_TRUE(util::FNopen(u"in", OpenMode::UPDATE));
    EXPECT_FALSE(util::FNfopen(u"missing", OpenMode::READ).IsOpen());
    // The host is asked first on every open, even for a file that does not exist. The flag is 1
    // for CREATE but 0 for UPDATE, although UPDATE opens an existing file for changes.
    const std::vector<std::pair<FNString, i32>> asked = {
        {u"in", 0}, {u"out", 1}, {u"in", 0}, {u"missing", 0}};
    EXPECT_EQ(Host.Opens, asked);
}

TEST_F(FileSystemTest, TakesTheHostsHandle) {
    WriteWholeFile("real", "the host's file");
    util::HostFileSystem.Open = [](const FNCHAR*, i32) -> void* {
        // release() gives up ownership of the handle. Without it the temporary File would close
        // the handle on return, and the stream would receive a dead one.
        return platform::Open(u"real", OpenMode::UPDATE).release();
    };
    util::Stream stream = util::FNfopen(u"asked-for", OpenMode::APPEND);
    ASSERT_TRUE(stream.IsOpen());
    // The text in "real" is 15 characters long, so the "!" becomes its sixteenth byte. The host's
    // handle was opened for UPDATE, so moving to the end is the work of FNfopen.
    EXPECT_EQ(stream.Position(), 15u);  // an APPEND stream starts at the end
    EXPECT_TRUE(stream.Write("!") && stream.Close());
    EXPECT_EQ(ReadWholeFile("real"), "the host's file!");
    EXPECT_FALSE(FileExists("asked-for"));
    // Closing the stream also closes the handle that came from the host, so none is left open.
    EXPECT_EQ(platform::OpenHandleCount(), 0);
}

TEST_F(FileSystemTest, AttributesFromTheHost) {
    util::HostFileSystem.Attrib = AnswerAttrib;
    EXPECT_TRUE(util::FNaccess(u"not on any disk"));
    Host.Attributes = FileAttribute::IS_DIR;
    Host.Size = 1234;
    auto status = util::FNstat(u"somewhere");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->IsDirectory);
    EXPECT_TRUE(status->IsWritable);
    EXPECT_EQ(status->Size, 1234u);
    Host.Attributes = FileAttribute::READ_ONLY | FileAttribute::ARCHIVE;
    status = util::FNstat(u"somewhere");
    EXPECT_FALSE(status->IsDirectory);
    EXPECT_FALSE(status->IsWritable);
    // FNaccess asks with mask 0, since it needs no field and only whether the host answers; each
    // of the two FNstat calls asks with 0x11.
    EXPECT_EQ(Host.AttribMasks, (std::vector<u32>{0, 0x11, 0x11}));

    // A host that declines leaves it to the system.
    util::HostFileSystem.Attrib = [](const FNCHAR*, AttribInfo*) { return i32{1}; };
    EXPECT_FALSE(util::FNaccess(u"not on any disk"));
    WriteWholeFile("file", "abc");
    EXPECT_EQ(util::FNstat(u"file")->Size, 3u);
}

TEST_F(FileSystemTest, SizesPast32BitsStayWhole) {
    // This is 4294967301. A size cut to 32 bits would come out as 5, which the comparison would
    // catch.
    constexpr u64 BIG = (u64{1} << 32) + 5;
    platform::File file = platform::Open(u"big", OpenMode::CREATE);
    ASSERT_TRUE(platform::Resize(file, BIG));
    // Closes the test's own handle before the file is measured by name and removed.
    file.reset();
    EXPECT_EQ(util::FNstat(u"big")->Size, BIG);
    EXPECT_TRUE(util::FNremove(u"big"));
    EXPECT_FALSE(util::FNaccess(u"big"));
    EXPECT_FALSE(util::FNremove(u"big"));
}

TEST_F(FileSystemTest, MasksDecideAboutHiddenSystemAndFolders) {
    WriteTree(".", {{"hidden", ""}, {"plain", ""}, {"system", ""}, {"sub/x", ""}});
    // Attributes are made up from the name, so hidden and system files can be had on a disk that
    // does not store such marks.
    Machine.ExtraAttributes = [](FNStringView name) -> u8 {
        return name == u"hidden"   ? FileAttribute::HIDDEN
               : name == u"system" ? FileAttribute::SYSTEM
                                   : 0;
    };
    struct Case {
        const char16_t* Pattern;
        u32 Mask;
        const char16_t* First;  ///< null when nothing is accepted
    };
    // The mask 0x16 is 0x10 for folders, 0x04 for system and 0x02 for hidden entries. With "s*"
    // and 0x04 the folder "sub" is passed over and "system" is the first hit; with 0x10 "sub" is
    // accepted. With "*" and 0 the dot entries and "hidden" are passed over, which leaves "plain"
    // first.
    const Case cases[] = {
        {u"h*", 0x16, u"hidden"}, {u"h*", 0x10, nullptr}, {u"h*", 0x02, u"hidden"},
        {u"s*", 0x16, u"sub"},    {u"s*", 0x10, u"sub"},  {u"s*", 0x04, u"system"},
        {u"s*", 0, nullptr},      {u"*", 0x16, u"."},     {u"*", 0, u"plain"},
    };
    for (const Case& c : cases) {
        const std::vector<FNString> names = Listing(c.Pattern, c.Mask);
        if (c.First == nullptr) {
            EXPECT_TRUE(names.empty()) << c.Mask;
        } else {
            EXPECT_TRUE(!names.empty() && names[0] == c.First) << c.Mask;
        }
    }
    // Only the first entry is masked: FNfindnext shows everything that follows.
    EXPECT_EQ(Listing(u"*", 0), (std::vector<FNString>{u"plain", u"sub", u"system"}));
    EXPECT_EQ(platform::OpenHandleCount(), 0);
}

TEST_F(FileSystemTest, TheHostCanServeSearches) {
    util::HostFileSystem.DirWalk = WalkHost;
    Host.Entries = {Entry(u"dir", FileAttribute::IS_DIR), Entry(u"a", 0), Entry(u"b", 0)};
    EXPECT_EQ(Listing(u"C:\\x\\*", 0), (std::vector<FNString>{u"a", u"b"}));
    // FNfindfirst takes two steps, since mask 0 rejects "dir" and accepts "a", and both carry the
    // pattern. FNfindnext then takes "b" and meets the end without one, and the close follows,
    // also without a pattern.
    EXPECT_EQ(Host.WalkOps, (std::vector<i32>{0, 1, 1, 1, -1}));
    EXPECT_EQ(Host.WalkPatterns, (std::vector<bool>{true, true, false, false, false}));

    // Nothing accepted: the search is closed with the pattern, and no close follows.
    Host = {};
    Host.Entries = {Entry(u"dir", FileAttribute::IS_DIR)};
    {
        // The inner scope destroys the state before the log is compared, so a second close sent by
        // its destructor would show up in WalkOps. HostSearch being false is what marks the search
        // as already closed.
        util::FindState state;
        EXPECT_FALSE(util::FNfindfirst(u"C:\\x\\*", 0, state));
        EXPECT_FALSE(state.HostSearch);
    }
    EXPECT_EQ(Host.WalkOps, (std::vector<i32>{0, 1, -1}));
    EXPECT_EQ(Host.WalkPatterns, (std::vector<bool>{true, true, true}));

    // A host that declines the first step leaves the search to the system.
    Host = {};
    WriteWholeFile("disk", "");
    EXPECT_EQ(Listing(u"d*", 0), std::vector<FNString>{u"disk"});
    // The emptied Host has no entries, so the first step returns 1. No close is sent for a search
    // the host did not take on.
    EXPECT_EQ(Host.WalkOps, std::vector<i32>{0});
}

TEST_F(FileSystemTest, PathsOfTheSystem) {
    WriteWholeFile("Folder/Mixed Case.txt", "");
    EXPECT_EQ(util::FNgetcwd().value() + u'\\', Here());
    EXPECT_EQ(util::FNfullpath(u"a\\..\\b"), Here() + u"b");
    EXPECT_EQ(util::FNshortpath(u"Q:\\"), u"Q:\\");  // a root is not asked about
    // FNshortpath keeps the case it was given, while FNlongpath below returns the case stored on
    // disk.
    EXPECT_EQ(util::FNshortpath(u"folder\\mixed case.txt"), Here() + u"folder\\mixed case.txt");
    EXPECT_FALSE(util::FNshortpath(u"folder\\missing"));
    EXPECT_EQ(util::FNlongpath(u"FOLDER\\MIXED CASE.TXT"), Here() + u"Folder\\Mixed Case.txt");
    EXPECT_EQ(util::FNlongpath(u"folder"), Here() + u"Folder");
    // The first three characters are the drive root: letter, colon and backslash. It has no
    // component to look up and comes back unchanged.
    EXPECT_EQ(util::FNlongpath(Here().substr(0, 3)), Here().substr(0, 3));
    EXPECT_FALSE(util::FNlongpath(u"folder\\missing"));
    EXPECT_FALSE(util::FNfullpath(FNString(300, u'x')));  // too long for a name, never cut
    EXPECT_TRUE(util::VolumeHasLongNames());
    // Twelve characters are just what an 8.3 name takes, 8 + 1 + 3, and a volume with that limit
    // counts as one without long names.
    Machine.MaxComponentLength = 12;
    EXPECT_FALSE(util::VolumeHasLongNames());
}

TEST_F(FileSystemTest, SavedModesNestTwentyDeep) {
    util::SetFileApiMode(CodePage::OEM);
    // The first push saves OEM and the other nineteen save ANSI, because the mode is switched
    // after each push.
    for (int level = 0; level < 20; ++level) {
        util::PushFileApiMode();
        util::SetFileApiMode(CodePage::ANSI);
    }
    util::PushFileApiMode();  // the 21st level keeps nothing
    util::SetFileApiMode(CodePage::OEM);
    // Undoes the 21st push. That level was counted but not stored, so the mode stays at the OEM
    // set just before.
    util::PopFileApiMode();
    EXPECT_EQ(util::FileApiMode(), CodePage::OEM);
    util::PopFileApiMode();
    EXPECT_EQ(util::FileApiMode(), CodePage::ANSI);
    // With the pop above these make twenty, and the last of them brings back the OEM saved at
    // level 0.
    for (int level = 0; level < 19; ++level) {
        util::PopFileApiMode();
    }
    EXPECT_EQ(util::FileApiMode(), CodePage::OEM);
    util::PopFileApiMode();  // one pop too many changes nothing
    EXPECT_EQ(util::FileApiMode(), CodePage::OEM);
}

TEST_F(FileSystemTest, CodePageRule) {
    const FNString ansiOnly = u"\u00C3";  // A with tilde
    const FNString oemOnly = u"\u2502";   // a box line
    EXPECT_TRUE(util::RoundTrips(ansiOnly, CodePage::ANSI));
    EXPECT_FALSE(util::RoundTrips(ansiOnly, CodePage::OEM));
    EXPECT_TRUE(util::RoundTrips(u"plain", CodePage::OEM));
    util::SetFileApiMode(CodePage::OEM);
    // OEM has no such character but ANSI does, so the call converts in ANSI and leaves that mode
    // in force. The box line then forces the switch back to OEM.
    EXPECT_EQ(util::FNtoNarrowSwitching(ansiOnly), "\xC3");
    EXPECT_EQ(util::FileApiMode(), CodePage::ANSI);
    EXPECT_EQ(util::FNtoNarrowSwitching(oemOnly), "\xB3");
    EXPECT_EQ(util::FileApiMode(), CodePage::OEM);
    // Neither keeps it: nothing switches.
    EXPECT_EQ(util::FNtoNarrowSwitching(u"\u4E2D"), "?");
    EXPECT_EQ(util::FileApiMode(), CodePage::OEM);
    EXPECT_EQ(util::OemToFN("\x82"), u"\u00E9");
    EXPECT_EQ(util::FNtoOem(u"\u00E9"), "\x82");
    util::SetFileApiMode(CodePage::ANSI);
    // The same letter is byte 82 in OEM and E9 in ANSI, so these two conversions come out right
    // only if they follow the mode just set.
    EXPECT_EQ(util::NarrowToFN("\xE9"), u"\u00E9");
    EXPECT_EQ(util::FNtoNarrow(u"\u00E9"), "\xE9");
}

TEST_F(FileSystemTest, WithoutWideFunctionsNamesTakeTheNarrowPath) {
    WriteWholeFile("caf\u00E9", "oem and ansi");
    WriteWholeFile("\u00C3nsi", "ansi only");
    // Switched off after the files are written, so that their names reach the disk whole; the
    // calls from here on have to spell names in a code page.
    Machine.HasWideFunctions = false;
    util::SetFileApiMode(CodePage::OEM);

    EXPECT_TRUE(util::FNfopen(u"caf\u00E9", OpenMode::READ).IsOpen());
    // The name that only ANSI can spell is opened in ANSI, and OEM is in force again afterwards.
    EXPECT_TRUE(util::FNfopen(u"\u00C3nsi", OpenMode::READ).IsOpen());
    EXPECT_EQ(util::FileApiMode(), CodePage::OEM);
    EXPECT_TRUE(util::FNaccess(u"\u00C3NSI"));
    EXPECT_EQ(util::FNstat(u"\u00C3nsi")->Size, 9u);
    EXPECT_EQ(util::FileApiMode(), CodePage::OEM);

    util::Stream created = util::FNfopen(u"new\u00C3", OpenMode::CREATE);
    EXPECT_TRUE(created.IsOpen() && created.Close());
    EXPECT_TRUE(FileExists("new\u00C3"));
    EXPECT_TRUE(util::FNremove(u"new\u00C3"));
    EXPECT_FALSE(FileExists("new\u00C3"));

    EXPECT_EQ(util::FNgetcwd().value() + u'\\', Here());
    EXPECT_EQ(util::FNfullpath(u"\u00C3nsi"), Here() + u"\u00C3nsi");
    // The case of a letter outside ASCII is matched too, and the spelling on disk is returned.
    EXPECT_EQ(util::FNlongpath(u"\u00E3NSI"), Here() + u"\u00C3nsi");
    EXPECT_EQ(util::FileApiMode(), CodePage::OEM);

    // Listings read names in OEM; what OEM cannot spell comes back as its default character.
    std::vector<FNString> names = Listing(u"*", 0);
    EXPECT_EQ(names, (std::vector<FNString>{u"?nsi", u"caf\u00E9"}));
    // A pattern that only ANSI can spell makes the search run in ANSI, so the name comes back
    // whole here and not with the "?" of the listing above.
    EXPECT_EQ(Listing(u"\u00C3*", 0), (std::vector<FNString>{u"\u00C3nsi"}));
    EXPECT_EQ(util::FileApiMode(), CodePage::OEM);
    EXPECT_EQ(platform::OpenHandleCount(), 0);
}

}  // namespace
}  // namespace kolvane::test
