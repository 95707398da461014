/*
 * Resetting the call options rebuilds the per-call and file-block state from defaults and
 * process-wide settings, and a few flag bits survive it. The tests dirty those globals, reset, and
 * compare. The last test covers the separate list of open resources, whose release callbacks run
 * in a fixed order.
 */
#include "settings/options.h"

#include <gtest/gtest.h>

#include "settings/open_resources.h"

namespace kolvane::settings {
namespace {

class OptionsTest : public ::testing::Test {
protected:
    // The state is global and some bits outlive a reset, so leftovers would break the next test's
    // expected values. 99999 is the starting format that a test below expects.
    ~OptionsTest() override {
        Process = {};
        Call = {};
        Block = {};
        RequestedPatchFormat = 99999;
    }
};

TEST_F(OptionsTest, ACallStartsFromTheDefaultsButForTheBitsThatOutliveIt) {
    ResetCallOptions();
    EXPECT_EQ(Call.PatchFlags, 0x90E4);
    EXPECT_EQ(Call.DefaultBehaviour, 0x30);

    Call.PatchFlags = 0xFFFF;
    Call.DefaultBehaviour = 0xFFFF;
    Call.Compress = false;
    Call.PatchName = u"OTHER";
    Call.Totals.EntryCount = 7;
    ResetCallOptions();
    // Of the 0xFFFF set above, only 0x4000 is carried over, giving 0xD0E4.
    EXPECT_EQ(Call.PatchFlags, 0x90E4 | 0x4000);
    EXPECT_EQ(Call.DefaultBehaviour, 0x30 | 0x0400 | 0x0800 | 0x1000 | 0x8000);
    EXPECT_TRUE(Call.Compress);
    EXPECT_EQ(Call.PatchName, u"PATCH");
    EXPECT_EQ(Call.Totals.EntryCount, 0u);

    // With nothing set beforehand, the surviving bits stay clear: the reset keeps them but does
    // not set them.
    Call.PatchFlags = 0;
    Call.DefaultBehaviour = 0;
    ResetCallOptions();
    EXPECT_EQ(Call.PatchFlags, 0x90E4);
    EXPECT_EQ(Call.DefaultBehaviour, 0x30);
}

TEST_F(OptionsTest, ACallTakesItsFormsFromTheSettingsAndEndsAnyFileBlock) {
    EXPECT_EQ(RequestedPatchFormat.load(), 99999u);
    RequestedPatchFormat = 650;
    Process.ApiFormat = InterfaceFormat::MINIMAL_ENTRY;
    Process.Radix = 16;
    Block.InsideFileBlock = true;
    Block.Value48 = 3;
    Block.NameByPathBlock = true;
    Block.CompareModeBlock = CompareType::EXACT;

    ResetCallOptions();
    EXPECT_EQ(Call.PatchFormat, 650u);
    EXPECT_EQ(Call.ApiFormat, InterfaceFormat::MINIMAL_ENTRY);
    // The reset reads the process settings and leaves them unchanged.
    EXPECT_EQ(Process.Radix, 16u);
    EXPECT_FALSE(Block.InsideFileBlock);
    EXPECT_FALSE(Block.Value48.has_value());
    EXPECT_FALSE(Block.NameByPathBlock);
    EXPECT_EQ(Block.CompareModeBlock, CompareType::BY_EXTENSION);
    EXPECT_EQ(Block.IndexStepBlock, 1);
    EXPECT_EQ(Block.AddCheckBlock, false);
    EXPECT_EQ(Block.DoBefore, NoPoolString);
}

// Namespace scope lets the callbacks below append to it without capturing anything.
std::vector<int> Released;

TEST(OpenResourcesTest, ReleasesWhatIsOpenOnceAndInItsOrder) {
    Released.clear();
    // The marking order is 3, 0, 2, 1, so the expected 0, 1, 3 is neither that order nor its
    // reverse. Number 2 is absent because it was marked closed before the release.
    MarkOpen(OpenResource::OPEN_PATCH_FILE, []() noexcept { Released.push_back(3); });
    MarkOpen(OpenResource::OPEN_STORE, []() noexcept { Released.push_back(0); });
    MarkOpen(OpenResource::OPEN_DOC_FILE, []() noexcept { Released.push_back(2); });
    MarkOpen(OpenResource::OPEN_COMPARE_SCRATCH, []() noexcept { Released.push_back(1); });
    MarkClosed(OpenResource::OPEN_DOC_FILE);
    ReleaseOpenResources();
    EXPECT_EQ(Released, (std::vector<int>{0, 1, 3}));

    // Releasing also forgets the resources, so a second call runs no callback.
    ReleaseOpenResources();
    EXPECT_EQ(Released.size(), 3u);
}

}  // namespace
}  // namespace kolvane::settings
