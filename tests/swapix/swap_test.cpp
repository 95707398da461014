// Swap files, in a store whose process memory holds one arena.
#include <filesystem>

#include "store_fixture.h"
#include "swapix/object.h"

namespace kolvane::swapix::test {
namespace {

using platform::Operation;

constexpr u32 Pages = 200;  // more than one arena holds

class SwapTest : public StoreTest {
protected:
    SwapTest() {
        LimitMemoryToOneArena();
        SXObjectCreate(Object);
    }
    ~SwapTest() override { SXObjectClose(Object); }

    /// Gives every page of the object its own contents.
    void FillPages(u32 count) {
        for (u32 page = 0; page < count; ++page) {
            std::array<u32, SXPageSize / sizeof(u32)> words;
            words.fill(page * 7919 + 1);
            SXWrite(Object, words.data(), page * SXPageSize, SXPageSize);
        }
    }
    bool PagesIntact(u32 count) {
        for (u32 page = 0; page < count; ++page) {
            std::array<u32, SXPageSize / sizeof(u32)> words;
            SXRead(Object, words.data(), page * SXPageSize, SXPageSize);
            if (std::count(words.begin(), words.end(), page * 7919 + 1) != std::ssize(words)) {
                return false;
            }
        }
        return true;
    }
    /// Makes the next `count` operations of this kind fail.
    static void FailNext(Operation kind, int count = 1) {
        platform::Machine.Fails = [kind, count](Operation operation) mutable {
            return operation == kind && count-- > 0;
        };
    }
    static std::size_t Deletions() {
        return std::count_if(Notices.begin(), Notices.end(), [](const std::string& notice) {
            return notice.find("deleted") != std::string::npos;
        });
    }

    SXObject Object;
};

TEST_F(SwapTest, FirstSwapFileTakesTheBaseNameAndGrowsAnArenaAtATime) {
    EXPECT_FALSE(SXSwapFileExists());
    FillPages(Pages);
    ASSERT_TRUE(SXSwapFileExists());
    ASSERT_FALSE(Notices.empty());
    EXPECT_EQ(Notices[0], "\nTemporary swap file 'test.swp' created.\n");
    EXPECT_EQ(Store.SwapFiles[0].Pages % FramesPerArena, 0u);
    EXPECT_EQ(std::filesystem::file_size(SwapName), Store.SwapFiles[0].Pages * SXPageSize);
    EXPECT_TRUE(PagesIntact(Pages));
    EXPECT_TRUE(PagesIntact(Pages));
    EXPECT_TRUE(Prompts.empty());
    SXObjectClose(Object);
    SXShutdown();
    EXPECT_EQ(Deletions(), 1u);
    EXPECT_EQ(Notices.back(), "\nTemporary swap file 'test.swp' deleted.\n");
}

/// A prefetch of pages in memory, in the swap file and past the end locks and moves nothing.
TEST_F(SwapTest, APrefetchChangesNothing) {
    FillPages(Pages);
    ASSERT_TRUE(SXSwapFileExists());
    SXPageUnlock(Object);
    const auto where = [&] {
        std::vector<u32> state;
        for (u32 page = 0; page < Object.PageCount; ++page) {
            const FrameDesc& desc = Desc(TableEntry(Object.RunBase + page));
            state.insert(state.end(), {desc.Arena, desc.State, desc.Previous, desc.Next});
        }
        state.insert(state.end(), {Store.InUseMemory.Head, Store.InUseMemory.Tail,
                                   Store.InUseMemory.Count, Object.CurrentPageAddress});
        return state;
    };
    const std::vector<u32> before = where();
    for (u32 address = 0; address < (Pages + 2) * SXPageSize; address += SXPageSize / 4) {
        SXPrefetch(Object, address);
    }
    EXPECT_EQ(where(), before);
    EXPECT_TRUE(PagesIntact(Pages));
}

TEST_F(SwapTest, AnExistingNameIsAskedAbout) {
    kolvane::test::WriteWholeFile(SwapName, "taken");
    std::string text;
    EXPECT_EQ(StoreErrorOf([&] { FillPages(Pages); }, &text), StoreError::CANNOT_OPEN_SWAP);
    EXPECT_EQ(text, "\nSwapix error esxd0005: Cannot open swap file 'test.swp'.\n");
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_EQ(Prompts[0].Reason, SXPromptReason::CANNOT_CREATE);
    EXPECT_EQ(Prompts[0].Name, SwapName);
    std::filesystem::remove(SwapName);
}

TEST_F(SwapTest, ANewNameFromThePromptIsCreated) {
    kolvane::test::WriteWholeFile(SwapName, "taken");
    Answer = [](SXPromptReason, std::string& name) {
        name = "other.swp";
        return SXPromptAnswer::USE_NEW_NAME;
    };
    FillPages(Pages);
    EXPECT_TRUE(kolvane::test::FileExists("other.swp"));
    EXPECT_TRUE(PagesIntact(Pages));
    SXObjectClose(Object);
    SXShutdown();
    EXPECT_FALSE(kolvane::test::FileExists("other.swp"));
    std::filesystem::remove(SwapName);
}

TEST_F(SwapTest, AFullFileIsFollowedByANewOne) {
    FailNext(Operation::WRITE);  // the byte that grows the first file
    Answer = [](SXPromptReason reason, std::string& name) {
        EXPECT_EQ(reason, SXPromptReason::FULL);
        name = "second.swp";
        return SXPromptAnswer::USE_NEW_NAME;
    };
    FillPages(Pages);
    ASSERT_EQ(Prompts.size(), 1u);
    EXPECT_EQ(Prompts[0].Name, SwapName);
    EXPECT_EQ(Store.SwapFileCount, 2);
    EXPECT_EQ(Store.SwapFiles[0].Pages, 0u);
    EXPECT_EQ(Store.SwapFiles[1].Name, "second.swp");
    EXPECT_GT(Store.SwapFiles[1].Pages, 0u);
    EXPECT_TRUE(PagesIntact(Pages));
    SXObjectClose(Object);
    SXShutdown();
    EXPECT_EQ(Deletions(), 2u);
    EXPECT_FALSE(kolvane::test::FileExists("second.swp"));
}

TEST_F(SwapTest, GrowthEndsAtFiveFilesOrWhenTheUserGivesUp) {
    platform::Machine.Fails = [](Operation operation) { return operation == Operation::WRITE; };
    int next = 0;
    Answer = [&](SXPromptReason, std::string& name) {
        name = "more" + std::to_string(++next) + ".swp";
        return SXPromptAnswer::USE_NEW_NAME;
    };
    std::string text;
    EXPECT_EQ(StoreErrorOf([&] { FillPages(Pages); }, &text), StoreError::TOO_MANY_SWAP_FILES);
    EXPECT_EQ(text,
              "\nSwapix error esxd0027: The maximum number\n  of swap files has been reached.\n");
    EXPECT_EQ(Store.SwapFileCount, MaxSwapFiles);
    SXShutdown();
    EXPECT_EQ(Deletions(), 5u);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_FALSE(kolvane::test::FileExists("more" + std::to_string(i) + ".swp"));
    }
}

TEST_F(SwapTest, GivingUpOnAFullFileEndsTheProgram) {
    FailNext(Operation::WRITE);
    std::string text;
    EXPECT_EQ(StoreErrorOf([&] { FillPages(Pages); }, &text), StoreError::TERMINATED_BY_USER);
    EXPECT_EQ(text, "\nSwapix error esxd0014: Program terminated by user.\n");
}

TEST_F(SwapTest, FailedTransfersAreRetriedOrReported) {
    FillPages(Pages);
    struct Case {
        Operation Kind;
        SXPromptReason Reason;
        u16 Error;
        std::string Text;
    };
    const std::vector<Case> cases = {
        {Operation::READ, SXPromptReason::READ_FAILED, StoreError::SWAP_READ,
         "Read from swap file\n  'test.swp' at position"},
        // Loading a page evicts another first, so the first seek is for a write.
        {Operation::SEEK, SXPromptReason::WRITE_FAILED, StoreError::SWAP_SEEK,
         "Cannot seek to\n  position"},
        {Operation::WRITE, SXPromptReason::WRITE_FAILED, StoreError::SWAP_WRITE,
         "Write of 1000H bytes to\n  swap file 'test.swp' at position"},
    };
    for (const Case& c : cases) {
        // Answered once with "try again", the transfer succeeds the second time.
        Prompts.clear();
        FailNext(c.Kind);
        Answer = [](SXPromptReason, std::string&) { return SXPromptAnswer::TRY_AGAIN; };
        EXPECT_TRUE(PagesIntact(Pages));
        ASSERT_EQ(Prompts.size(), 1u);
        EXPECT_EQ(Prompts[0].Reason, c.Reason);
    }
    for (const Case& c : cases) {
        SXShutdown();
        SXPrepare();
        InstallTestHooks();
        SXInit(SwapName);
        LimitMemoryToOneArena();
        SXObjectCreate(Object);
        Answer = nullptr;
        FillPages(Pages);
        platform::Machine.Fails = [kind = c.Kind](Operation operation) {
            return operation == kind;
        };
        std::string text;
        EXPECT_EQ(StoreErrorOf([&] { PagesIntact(Pages); }, &text), c.Error);
        EXPECT_NE(text.find(c.Text), std::string::npos) << text;
        platform::Machine = {};
    }
}

TEST_F(SwapTest, NothingSwappableWhenEveryFrameIsLocked) {
    SXHooks.SXKeepLockedDefault = true;
    std::vector<SXObject> objects(FramesPerArena + 1);
    EXPECT_EQ(StoreErrorOf([&] {
                  for (SXObject& object : objects) {
                      SXObjectCreate(object);
                      SXPageGet(object, 0)[0] = 1;
                  }
              }),
              StoreError::NOTHING_SWAPPABLE);
}

}  // namespace
}  // namespace kolvane::swapix::test

namespace kolvane::swapix::test {
namespace {

/// Fails the n-th operation of each kind in turn, for n = 1, 2, ...: every run either keeps the
/// data intact or ends in a store error, and shutdown always leaves no file and no memory behind.
TEST(SwapFaults, EveryFailureEndsCleanly) {
    const kolvane::test::Sandbox folder;
    const int blocksBefore = platform::LiveBlockCount();
    for (Operation kind : {Operation::OPEN, Operation::SEEK, Operation::READ, Operation::WRITE,
                           Operation::ALLOCATE}) {
        for (int n = 1; n <= 12; ++n) {
            SXPrepare();
            InstallTestHooks();
            Answer = nullptr;
            SXInit(SwapName);
            SXDeviceSetLimit(static_cast<u16>(SXSource::MEMORY), ArenaBytes, false);
            int count = 0;
            platform::Machine.Fails = [&](Operation operation) {
                return operation == kind && ++count == n;
            };
            SXObject object;
            SXObjectCreate(object);
            const u16 error = StoreErrorOf([&] {
                for (u32 page = 0; page < 160; ++page) {
                    SXWriteValue(object, page * SXPageSize, page);
                }
                for (u32 page = 0; page < 160; ++page) {
                    ASSERT_EQ(SXReadValue<u32>(object, page * SXPageSize), page);
                }
            });
            platform::Machine = {};
            const std::vector<u16> stated = {0,
                                             StoreError::CANNOT_OPEN_SWAP,
                                             StoreError::SWAP_SEEK,
                                             StoreError::SWAP_WRITE,
                                             StoreError::SWAP_READ,
                                             StoreError::TERMINATED_BY_USER,
                                             StoreError::NO_CONTROL_MEMORY,
                                             StoreError::NO_MEMORY_SOURCE};
            EXPECT_NE(std::find(stated.begin(), stated.end(), error), stated.end())
                << "error " << error << " at operation " << n;
            SXObjectClose(object);
            SXShutdown();
            EXPECT_FALSE(kolvane::test::FileExists(SwapName));
            EXPECT_EQ(platform::LiveBlockCount(), blocksBefore);
            EXPECT_EQ(platform::OpenHandleCount(), 0);
        }
    }
}

}  // namespace
}  // namespace kolvane::swapix::test
