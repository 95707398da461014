/*
 * Checks how a build call sets up its Swapix store: the hooks and heap, the name of the swap file,
 * swapping itself and the error code that a store failure gives the call. The fixture supplies a
 * running call, and a test that changes the environment or the process settings uses Restart to
 * make them take effect. The recording hooks are plain functions, so they leave their texts in
 * variables of this file. Failures to open a file are injected through the imitated machine.
 */
#include <filesystem>

#include "platform/posix/simulation.h"
#include "support/call_fixture.h"
#include "support/system.h"
#include "swapix/store_internal.h"

namespace kolvane::settings {
namespace {

using test::CallFixture;
using test::ErrorOf;

std::vector<std::string> DebugTexts;

void RecordDebugText(uint32_t, const char* text) {
    DebugTexts.emplace_back(text);
}

// Grows with each piece of error text and is not reset by Restart, so a test clears it before it
// provokes an error.
std::string ErrorText;

util::Answer RecordErrorText(util::DispatcherCode code, const util::DispatcherDatum& datum) {
    // The datum is read as text only for this code, since std::get throws when the variant holds
    // another type.
    if (code == util::DispatcherCode::ERROR_TEXT) {
        ErrorText += std::get<std::string_view>(datum);
    }
    return util::Answer::GO_ON;
}

std::string Tmp() {
    // TMP must be set and not empty, or there is no value to dereference. Tests that empty it call
    // this beforehand.
    return util::FNtoNarrow(*platform::EnvironmentVariable(u"TMP"));
}

/// Makes the call's store swap: process memory keeps only the arena that it started with.
void SwapSoon() {
    swapix::SXDeviceSetLimit(static_cast<u16>(swapix::SXSource::MEMORY), swapix::ArenaBytes, false);
}

/// Writes more pages than one arena holds, and reads them back.
bool FillAndCheck() {
    swapix::SXObject object;
    swapix::SXObjectCreate(object);
    constexpr u32 Pages = 200;
    // All pages are written before the first is read, so the early ones have to leave memory in
    // between. Each holds its own number, which also reveals a page that comes back in the wrong
    // place.
    for (u32 page = 0; page < Pages; ++page) {
        swapix::SXWriteValue(object, page * swapix::SXPageSize, page);
    }
    bool intact = true;
    for (u32 page = 0; page < Pages; ++page) {
        intact = intact && swapix::SXReadValue<u32>(object, page * swapix::SXPageSize) == page;
    }
    swapix::SXObjectClose(object);
    return intact;
}

class BuildMemoryTest : public CallFixture {
protected:
    // Runs before the base fixture's destructor, so ending the call there meets no injected
    // failure.
    ~BuildMemoryTest() override { platform::Machine = {}; }
    /// Ends the call and begins another one with the current settings.
    void Restart() {
        // The old call ends before its messages are replaced, and the new store starts when the
        // recorder is already in place.
        EndCall();
        util::Messages = {.Dispatcher = RecordErrorText};
        StartBuildStore();
    }
};

TEST_F(BuildMemoryTest, TheStoreStartsWithTheBuildsHooksAndHeap) {
    EXPECT_TRUE(swapix::SXStarted());
    EXPECT_EQ(swapix::SXHooks.SXFatalHook, ReportSwapixError);
    EXPECT_EQ(swapix::SXHooks.SXPromptHook, RetrySwapFileCreate);
    EXPECT_TRUE(swapix::SXHooks.SXKeepLockedDefault);
    ASSERT_NE(BuildHeap(), nullptr);
    EXPECT_EQ(BuildHeap()->Total, 0x7A00u);
    EXPECT_NE(swapix::SXHeapAlloc(*BuildHeap(), 4096), nullptr);
    EXPECT_EQ(Call.ExtFlags, ExtFlag::LONG_NAMES);
}

TEST_F(BuildMemoryTest, TheSwapFileGetsAUniqueNameInTmp) {
    const std::string path = util::FNtoNarrow(Process.SwapFilePath);
    const std::string folder = Tmp() + "\\kv";
    EXPECT_EQ(path.substr(0, folder.size()), folder);
    // Between "kv" and ".swp" there are six characters that make the name unique.
    EXPECT_EQ(path.size(), folder.size() + 6 + 4);
    EXPECT_EQ(path.substr(path.size() - 4), ".swp");
    EXPECT_EQ(swapix::Store.SwapBaseName, path);
    // Starting the store only settles the name; the file appears when something is swapped out.
    EXPECT_FALSE(swapix::SXSwapFileExists());

    // A TMP that already ends in a backslash must not lead to a doubled one.
    test::SetEnvironment("TMP", Tmp() + "\\");
    Restart();
    EXPECT_EQ(util::FNtoNarrow(Process.SwapFilePath).find("\\\\"), std::string::npos);

    test::SetEnvironment("TMP", "");
    Restart();
    // An empty TMP counts as no value, so the name has no folder part and starts with "kv".
    EXPECT_EQ(util::FNtoNarrow(Process.SwapFilePath).substr(0, 2), "kv");

    // A name given by the user is kept as it is and handed to the store.
    Process.SwapFileGiven = true;
    Process.SwapFilePath = u"given.swp";
    Restart();
    EXPECT_EQ(Process.SwapFilePath, u"given.swp");
    EXPECT_EQ(swapix::Store.SwapBaseName, "given.swp");
}

TEST_F(BuildMemoryTest, SwappingLeavesNoFileBehind) {
    SwapSoon();
    EXPECT_TRUE(FillAndCheck());
    EXPECT_TRUE(swapix::SXSwapFileExists());
    // Ending the call deletes the swap file. A call is begun again afterwards, so the test leaves
    // one running as it found it.
    EndCall();
    EXPECT_TRUE(Folder.ScratchFiles().empty());
    BeginCall();
}

TEST_F(BuildMemoryTest, StoreErrorsEndTheCallAs200Plus) {
    struct Case {
        u16 Code;
        u16 Message;
        std::string Shown;
    };
    const std::vector<Case> cases = {
        {11, 12,
         "Insufficient memory is\n  available to run this program. 100K is\n  required, "
         "but only 99K is available.\n\n"},
        {18, 14,
         "Need to swap, but nothing is\n  swappable. Out of memory. Free more memory and "
         "retry.\n\n"},
        {21, 36, "Error encountered in Swapix memory management.\n"},
    };
    for (const Case& c : cases) {
        Restart();
        ErrorText.clear();
        // Code 11 ends the call with 200 + 11 = 211. The two numbers fill the places in the
        // message, giving "100K" and "99K"; a text without such places ignores them.
        EXPECT_EQ(ErrorOf([&] { swapix::SXError(c.Code, c.Message, {100, 99}); }), 200 + c.Code);
        EXPECT_EQ(ErrorText, c.Shown);
    }
    Restart();
    ErrorText.clear();
    EXPECT_EQ(ErrorOf([] { ReportSwapixError(5, " \t no colon here"); }), 205);
    // Leading blanks are dropped and a line end is added.
    EXPECT_EQ(ErrorText, "no colon here\n");
}

TEST_F(BuildMemoryTest, ASwapFileThatCannotBeCreatedIsRetriedThreeTimesAProcess) {
    // The retries last for the process, so this is the only test that spends them.
    const std::filesystem::path appData = std::filesystem::absolute("appdata");
    std::filesystem::create_directory(appData);
    test::SetEnvironment("LOCALAPPDATA", test::LibraryPath(appData));
    util::DebugHook = RecordDebugText;
    Restart();
    SwapSoon();
    std::vector<std::string> names;
    int refusals = 3;
    platform::Machine.Fails = [&](platform::Operation operation) {
        // Only opens use up the count: 3, 2 and 1 are refused, and the fourth open goes through.
        return operation == platform::Operation::OPEN && refusals-- > 0;
    };
    EXPECT_TRUE(FillAndCheck());
    // Three refusals leave two texts each, one announcing the retry and one naming the file that
    // failed.
    ASSERT_EQ(DebugTexts.size(), 6u);
    const std::string swap = util::FNtoNarrow(Process.SwapFilePath);
    // Keeps the backslash in front, so it can be joined directly to a folder.
    const std::string component = swap.substr(swap.rfind('\\'));
    EXPECT_EQ(DebugTexts[0],
              "[KMKDLL] Error 205 handling. RETRY 1. Please capture %TEMP%\\kvn205log.txt");
    EXPECT_EQ(DebugTexts[1], "[KMKDLL] Failed to create swap file '" + swap + "'");
    EXPECT_EQ(DebugTexts[3], "[KMKDLL] Failed to create swap file '" + swap + ".2'");
    EXPECT_NE(DebugTexts[4].find("RETRY 3"), std::string::npos);
    // The file that was finally created lies in the LOCALAPPDATA folder, not in TMP, and has the
    // suffix of a later attempt.
    EXPECT_EQ(swapix::Store.SwapFiles[0].Name, test::LibraryPath(appData) + component + ".2");
    EndCall();
    EXPECT_TRUE(std::filesystem::is_empty(appData));

    // A fourth failure in the same process ends the call.
    BeginCall();
    // The new call does not get new retries, so its first refused open already ends it with 205.
    SwapSoon();
    platform::Machine.Fails = [](platform::Operation operation) {
        return operation == platform::Operation::OPEN;
    };
    EXPECT_EQ(ErrorOf([] { FillAndCheck(); }), 205);
    platform::Machine = {};
    // The hook is global and the fixture's destructor here does not reset it, so the test takes it
    // off itself.
    util::DebugHook = nullptr;
}

}  // namespace
}  // namespace kolvane::settings
