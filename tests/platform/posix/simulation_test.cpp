// The knobs of the imitated machine: fault injection, handle counts, a system without wide file
// functions, attributes that the disk cannot hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/names.h"
#include "platform/posix/simulation.h"
#include "support/sandbox.h"

namespace kolvane::test {
namespace {

using platform::Machine;
using platform::OpenMode;
using platform::Operation;

class SimulationTest : public ::testing::Test {
protected:
    // Machine and the code page are global, so they are put back after each test, even one that
    // stopped at a failed assertion. The body of a destructor runs before the members are
    // destroyed, so the sandbox cleans up on a machine without injected failures.
    ~SimulationTest() override {
        Machine = {};
        platform::SetFileApiCodePage(CodePage::ANSI);
    }

    /// Makes the n-th operation of this kind fail, counting from 1.
    static void FailNth(Operation kind, int n) {
        // The counter is shared because the function object may be copied and its captures are
        // constant; all copies then go on with one count. The kind is compared first, so other
        // operations do not count. With n = 2 the first matching operation passes, the second
        // fails and later ones pass again.
        auto count = std::make_shared<int>(0);
        Machine.Fails = [=](Operation operation) { return operation == kind && ++*count == n; };
    }

    Sandbox Folder;
};

/// Opens, writes, reads back, maps, lists and closes; false as soon as a step fails.
bool Workload() {
    platform::File file = platform::Open(u"work", OpenMode::CREATE);
    if (!file || platform::Write(file, AsBytes("abcdef")) != 6 || !platform::Seek(file, 0) ||
        !platform::Resize(file, 6)) {
        return false;
    }
    u8 buffer[6];
    if (platform::Read(file, buffer) != 6u) {
        return false;
    }
    // The early returns below rely on the owning handles: whatever was opened so far is closed
    // when the function is left.
    const platform::Mapping mapping = platform::CreateMapping(file, 6, false);
    const platform::View view =
        mapping ? platform::MapView(mapping, 0, 6, false) : platform::View{};
    // An empty mapping leads to an empty view, so a failure of either step leaves through this one
    // test.
    if (!view || view.get()[5] != 'f') {
        return false;
    }
    FindData data{};
    const platform::Search search = platform::FindFirst(u"*", data);
    // The pattern matches "." and ".." as well, so there is a second entry to go on to.
    if (!search || !platform::FindNext(search, data)) {
        return false;
    }
    // The block is a bare pointer without an owner. It is allocated after the steps that can
    // return early, and nothing leaves the function between a successful allocation and its
    // release.
    void* block = platform::Allocate(64);
    if (block == nullptr) {
        return false;
    }
    platform::Release(block);
    // Closing explicitly lets a failed close become the result; a destructor could not report it.
    return platform::Close(file);
}

TEST_F(SimulationTest, EveryOperationCanFailWithoutLeaking) {
    // A run without failures comes first, so that a later false can be put down to the injected
    // one.
    ASSERT_TRUE(Workload());
    EXPECT_EQ(platform::OpenHandleCount(), 0);
    // The number of operations of each kind in one Workload. MAP counts the mapping and its view,
    // LIST counts FindFirst and FindNext. The table must follow any change to Workload: a count
    // too high makes a run succeed that should fail, and one too low makes the run with count + 1
    // fail.
    const std::map<Operation, int> counts = {
        {Operation::ALLOCATE, 1}, {Operation::OPEN, 1}, {Operation::READ, 1},
        {Operation::WRITE, 1},    {Operation::SEEK, 1}, {Operation::RESIZE, 1},
        {Operation::CLOSE, 1},    {Operation::MAP, 2},  {Operation::LIST, 2}};
    for (const auto& [operation, count] : counts) {
        for (int n = 1; n <= count; ++n) {
            FailNth(operation, n);
            EXPECT_FALSE(Workload()) << static_cast<int>(operation) << " #" << n;
            EXPECT_EQ(platform::OpenHandleCount(), 0);
            EXPECT_EQ(platform::LiveBlockCount(), 0);
        }
        // One more than the workload does changes nothing.
        FailNth(operation, count + 1);
        EXPECT_TRUE(Workload()) << static_cast<int>(operation);
    }
}

TEST_F(SimulationTest, CountsWhatIsOpen) {
    WriteWholeFile("f", std::string(10, 'x'));
    platform::File file = platform::Open(u"f", OpenMode::READ);
    EXPECT_EQ(platform::OpenHandleCount(), 1);
    platform::Mapping mapping = platform::CreateMapping(file, 10, false);
    platform::View view = platform::MapView(mapping, 0, 0, false);
    FindData data{};
    platform::Search search = platform::FindFirst(u"*", data);
    // The file, the mapping, the view and the search count as one handle each. Memory blocks are
    // counted separately.
    EXPECT_EQ(platform::OpenHandleCount(), 4);
    void* block = platform::Allocate(1);
    EXPECT_EQ(platform::LiveBlockCount(), 1);
    platform::Release(block);
    EXPECT_EQ(platform::LiveBlockCount(), 0);
    search.reset();
    view.reset();
    mapping.reset();
    EXPECT_EQ(platform::OpenHandleCount(), 1);
    EXPECT_TRUE(platform::Close(file));
    EXPECT_EQ(platform::OpenHandleCount(), 0);
}

TEST_F(SimulationTest, FailedCloseStillCloses) {
    platform::File file = platform::Open(u"f", OpenMode::CREATE);
    Machine.Fails = [](Operation operation) { return operation == Operation::CLOSE; };
    EXPECT_FALSE(platform::Close(file));
    // The handle is empty although closing reported a failure, so its destructor will not close it
    // a second time.
    EXPECT_FALSE(file);
    EXPECT_EQ(platform::OpenHandleCount(), 0);
}

TEST_F(SimulationTest, WithoutWideFunctionsOnlyNarrowNamesWork) {
    WriteWholeFile("caf\u00E9", "c");
    // From here on the wide functions refuse even names that exist, such as the file just written.
    Machine.HasWideFunctions = false;
    EXPECT_FALSE(platform::HasWideFileFunctions());
    EXPECT_FALSE(platform::Open(u"caf\u00E9", OpenMode::READ));
    EXPECT_FALSE(platform::QueryFile(u"caf\u00E9"));
    EXPECT_FALSE(platform::CurrentFolder());
    FindData data{};
    EXPECT_FALSE(platform::FindFirst(u"*", data));
    EXPECT_EQ(platform::LastError(), 120u);

    platform::SetFileApiCodePage(CodePage::OEM);
    // 0x82 is e with acute accent in OEM, and the capitals match because names are case blind.
    EXPECT_EQ(Contents(platform::Open("CAF\x82", OpenMode::READ)), "c");
    EXPECT_FALSE(platform::Open("CAF\xE9", OpenMode::READ));  // that is a Greek theta in OEM
    EXPECT_TRUE(platform::CurrentFolderNarrow());
    // A narrow search spells what its code page lacks with the default character.
    WriteWholeFile("x\u20AC", "");
    // OEM has no euro sign, so the name comes back as "x?". The question mark is a wildcard and
    // not allowed in a file name, which is why opening it fails.
    ASSERT_TRUE(platform::FindFirst("x*", data));
    EXPECT_EQ(FNString(data.Name), u"x?");
    EXPECT_FALSE(platform::Open("x?", OpenMode::READ));  // and that name cannot be opened
}

TEST_F(SimulationTest, ExtraAttributesAndMemory) {
    WriteTree(".", {{"hidden", ""}, {"plain", ""}});
    // The function's bits are added to those found on disk: "hidden" shows HIDDEN beside the
    // ARCHIVE that an ordinary file has, and "plain" shows ARCHIVE alone.
    Machine.ExtraAttributes = [](FNStringView name) {
        return name == u"hidden" ? FileAttribute::HIDDEN : u8{0};
    };
    FindData data{};
    ASSERT_TRUE(platform::FindFirst(u"hidden", data));
    EXPECT_EQ(data.Attributes, u32{FileAttribute::HIDDEN | FileAttribute::ARCHIVE});
    EXPECT_EQ(platform::QueryFile(u"plain")->Attributes, FileAttribute::ARCHIVE);

    Machine.TotalPhysical = 1000 * MiB;
    Machine.AvailablePhysical = 250 * MiB;
    const platform::MemoryStatus memory = platform::QueryMemory();
    EXPECT_EQ(memory.TotalPhysical, 1000 * MiB);
    EXPECT_EQ(memory.AvailablePhysical, 250 * MiB);
    // The load is the share in use: (1000 - 250) / 1000 = 75 percent.
    EXPECT_EQ(memory.LoadPercent, 75u);
}

TEST_F(SimulationTest, OneDriveWithWindowsNames) {
    EXPECT_TRUE(platform::CurrentFolder()->starts_with(u"C:\\"));
    // Only drive C: exists here, so another drive and a network share are both refused.
    EXPECT_FALSE(platform::Open(u"D:\\file", OpenMode::CREATE));
    EXPECT_FALSE(platform::Open(u"\\\\server\\share\\file", OpenMode::CREATE));
    for (const FNStringView bad : {u"a?b", u"a*b", u"a<b", u"a|b", u"a\"b"}) {
        EXPECT_FALSE(platform::Open(FNString(bad).c_str(), OpenMode::CREATE)) << Narrow(bad);
        EXPECT_EQ(platform::LastError(), 123u);
    }
    // The refused opens must not have left a file behind under some altered name.
    EXPECT_EQ(ReadTree("."), Tree{});
}

TEST_F(SimulationTest, NamesAreUtf8OnDisk) {
    // The second name needs a surrogate pair in UTF-16, which becomes one four-byte sequence in
    // UTF-8. The third has half a pair, which has no valid UTF-8 form, so it is checked only
    // through the library, where it must still come back unchanged.
    const FNString names[] = {u"caf\u00E9 \u20AC", u"smile \U0001F600", u"lone \xD800"};
    for (const FNString& name : names) {
        EXPECT_TRUE(platform::Open(name.c_str(), OpenMode::CREATE));
        FindData data{};
        // The first four characters differ between the three names, so each pattern finds just its
        // own file although the earlier ones still exist.
        ASSERT_TRUE(platform::FindFirst((name.substr(0, 4) + u"*").c_str(), data));
        EXPECT_EQ(FNString(data.Name), name);
    }
    EXPECT_TRUE(FileExists("caf\u00E9 \u20AC"));
    EXPECT_TRUE(FileExists("smile \U0001F600"));
}

TEST_F(SimulationTest, ReadOnlyFilesRefuseWritingEvenToRoot) {
    WriteWholeFile("locked", "l");
    namespace fs = std::filesystem;
    fs::permissions("locked", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_TRUE(platform::Open(u"locked", OpenMode::READ));
    // Root could write in spite of the permission bits, so the refusal has to come from the
    // read-only attribute. CREATE must be refused before it empties the file, as the last check
    // shows.
    for (const OpenMode mode :
         {OpenMode::UPDATE, OpenMode::CREATE, OpenMode::APPEND, OpenMode::EXCLUSIVE}) {
        EXPECT_FALSE(platform::Open(u"locked", mode));
        EXPECT_EQ(platform::LastError(), 5u);
    }
    EXPECT_EQ(ReadWholeFile("locked"), "l");
}

}  // namespace
}  // namespace kolvane::test
