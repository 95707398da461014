#include "store_fixture.h"

namespace kolvane::swapix::test {
namespace {

using StartupTest = StoreTest;

TEST_F(StartupTest, ASecondStartIsAnError) {
    std::string text;
    EXPECT_EQ(StoreErrorOf([] { SXInit("again.swp"); }, &text), StoreError::ALREADY_STARTED);
    EXPECT_EQ(text, "\nSwapix error esxd0010: Error encountered in Swapix memory management.");
}

TEST_F(StartupTest, ErrorTextsHaveTheStoresHeader) {
    std::string text;
    EXPECT_EQ(StoreErrorOf([] { SXInternalError(Module::LARGE, 602); }, &text), 9);
    EXPECT_EQ(text,
              "\nSwapix error esxd0009: Internal error in\n  source file 'swapix/SRC/SXLARGE' at "
              "line 602.\n");
    EXPECT_STREQ(SXMessageText(95), SXMessageText(34));
}

TEST_F(StartupTest, ProcessMemoryLeavesRoomUnused) {
    // The machine offers more than the source's maximum, so the limit stays 32 KiB below it.
    const u16 memory = static_cast<u16>(SXSource::MEMORY);
    EXPECT_EQ(SXDeviceLimit(SXSource::MEMORY), SXDeviceAvailable(memory, NoCap) - 32 * KiB);
    EXPECT_EQ(SXDeviceLimit(SXSource::SWAP), MaxSourceBytes);
    EXPECT_EQ(Store.Sources[memory].Used, ArenaBytes);  // the preallocated arena
}

class StartLimits : public ::testing::Test {
protected:
    StartLimits() {
        SXPrepare();
        InstallTestHooks();
    }
    ~StartLimits() override {
        platform::Machine = {};
        SXShutdown();
    }
    const kolvane::test::Sandbox folder_;
};

TEST_F(StartLimits, TooSmallALimitIsAnError) {
    SXDeviceSetLimit(static_cast<u16>(SXSource::MEMORY), 99 * KiB, false);
    std::string text;
    EXPECT_EQ(StoreErrorOf([] { SXInit("small.swp"); }, &text), StoreError::INSUFFICIENT_MEMORY);
    EXPECT_EQ(text,
              "\nSwapix error esxd0011: Insufficient memory is\n  available to run this program. "
              "100K is\n  required, but only 96K is available.\n");
}

TEST_F(StartLimits, ThirtyTwoKiBOfWhatMemoryCouldGiveStayUnused) {
    platform::Machine.AvailablePhysical = 0;  // the source still offers 1 MiB
    SXDeviceSetLimit(static_cast<u16>(SXSource::MEMORY), 1040384, false);
    SXInit("room.swp");
    EXPECT_EQ(SXDeviceLimit(SXSource::MEMORY), 1015808u);
}

TEST(StoreLifecycle, ShutdownOfAStoreThatNeverStartedChangesNothing) {
    const kolvane::test::Sandbox folder;
    SXShutdown();
    SXPrepare();
    SXHooks.SXPrintHook = RecordNotice;
    SXShutdown();
    EXPECT_EQ(SXHooks.SXPrintHook, RecordNotice);
    EXPECT_EQ(SXHooks.SXPromptHook(SXPromptReason::READ_FAILED, *std::make_unique<std::string>()),
              SXPromptAnswer::GIVE_UP);
    InstallTestHooks();
    SXInit("life.swp");
    EXPECT_TRUE(SXStarted());
    SXShutdown();
    EXPECT_FALSE(SXStarted());
    SXPrepare();
    EXPECT_NE(SXHooks.SXPrintHook, RecordNotice);
    EXPECT_EQ(platform::LiveBlockCount(), 0);
}

}  // namespace
}  // namespace kolvane::swapix::test
