// The frame of the long calls: results, error texts, warnings, re-entry and clean-up.
#include "api/call_frame.h"

#include <gmock/gmock.h>

#include <thread>

#include "api/build_fixture.h"
#include "api/dispatcher.h"
#include "settings/open_resources.h"
#include "support/sandbox.h"
#include "util/messages.h"
#include "util/tagged_blocks.h"

namespace kolvane::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A null text becomes "(null)", so that a test can tell it from an empty one. Each unit is
// narrowed to one char, which keeps ASCII texts as they are.
std::string Narrow(const FNCHAR* text) {
    return text == nullptr ? "(null)"
                           : std::string(text, text + std::char_traits<FNCHAR>::length(text));
}

// Runs any piece of work inside the frame of a long call on the fixture's build, then reads what
// the call left behind, its error text and its queued warnings, through the public functions that
// a host would use.
class CallFrameTest : public BuildFixture {
protected:
    i32 Run(const std::function<void()>& work, const api::CallCallbacks& callbacks = {}) {
        // The first lambda is the check of the arguments: true lets the work run, false would end
        // the call as KOLVANE_INVALID.
        return api::RunLongCall(
            Handle, callbacks, [] { return true; }, work);
    }
    std::string ErrorString() { return Narrow(KolvaneBuildGetErrorString(Handle)); }

    /// The warnings that wait in the queue, emptying it.
    std::vector<std::pair<u32, std::string>> TakeWarnings() {
        std::vector<std::pair<u32, std::string>> taken;
        WarningRecord record{sizeof record, 0, nullptr};
        // Starts as KOLVANE_WARNINGS so that the queue is asked at least once.
        i32 result = KOLVANE_WARNINGS;
        while (result == KOLVANE_WARNINGS) {
            result = KolvaneBuildGetWarning(Handle, &record);
            // The last warning comes with KOLVANE_DONE, so the text and not the result tells
            // whether the record was filled. With one warning queued, the loop runs once and still
            // collects it.
            if (record.Text != nullptr) {
                taken.emplace_back(record.Number, Narrow(record.Text));
            }
        }
        return taken;
    }
};

// A call that ends well leaves an empty string, not null; null is the answer of a new build that
// has made no long call yet.
TEST_F(CallFrameTest, ACallThatEndsWellLeavesTheEmptyErrorText) {
    bool ran = false;
    EXPECT_EQ(Run([&] { ran = true; }), KOLVANE_DONE);
    EXPECT_TRUE(ran);
    const FNCHAR* text = KolvaneBuildGetErrorString(Handle);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text[0], 0);
}

// The result is the error's own number, 2, which the header of the text repeats as emk0002. The
// text outlives refused calls and goes when the next call is accepted.
TEST_F(CallFrameTest, AFatalErrorGivesItsNumberAndItsHeadedText) {
    EXPECT_EQ(Run([] { util::PrintError(util::ERR_COMMAND_FILE, {u"MAKE.TXT"}); }), 2);
    const std::string text = ErrorString();
    EXPECT_THAT(text, StartsWith("\n"));
    EXPECT_THAT(text, HasSubstr(" emk0002: "));
    EXPECT_THAT(text, EndsWith("Cannot open command file 'MAKE.TXT'.\n"));

    // Nothing of a refused call touches the text of the call before it.
    EXPECT_EQ(api::RunLongCall(
                  Handle, {}, [] { return false; }, [] {}),
              KOLVANE_INVALID);
    EXPECT_EQ(ErrorString(), text);
    EXPECT_EQ(KolvaneBuildParseFile(Handle, nullptr, nullptr, nullptr, nullptr), KOLVANE_INVALID);
    EXPECT_EQ(ErrorString(), text);

    EXPECT_EQ(Run([] {}), KOLVANE_DONE);
    EXPECT_EQ(ErrorString(), "");
}

// Each row breaks one rule of a public function and must give KOLVANE_INVALID. The warning queued
// beforehand has to survive them all, which shows that a refusal comes before the frame clears
// what the last call left.
TEST_F(CallFrameTest, LongCallsRefuseBadArgumentsBeforeAnythingIsReset) {
    const FNString tooLong(MaxNameLength + 1, u'x');
    const FNCHAR* const twoNames[] = {u"A.TXT", u"B.TXT"};
    const FNCHAR* const badNames[] = {u"A.TXT", tooLong.c_str()};
    const FileLists two{0, 2, twoNames, 1, twoNames};
    // The old list counts one name and the new list two, so the long name is met only as the
    // second of the new ones.
    const FileLists bad{0, 1, badNames, 2, badNames};
    const ImportSpec byIndexThree{0, u"OLD.KVN", 3, {}};
    const ImportSpec longName{0, tooLong.c_str(), KOLVANE_IMPORT_BY_INDEX, {}};
    const auto compare = [&](const FileLists* files, const FNCHAR* entryName) {
        return KolvaneBuildCompareFiles(Handle, nullptr, u"P", files, entryName, KOLVANE_NONE,
                                        KOLVANE_NONE, 0, nullptr, nullptr, 0, 0, 0);
    };
    struct Case {
        const char* What;
        u16 Format;
        std::function<i32()> Call;
    };
    const std::vector<Case> cases = {
        {"long command file", 0,
         [&] { return KolvaneBuildParseFile(Handle, nullptr, nullptr, nullptr, tooLong.c_str()); }},
        {"command file in a single-entry format", KOLVANE_FORMAT_PLAIN_ENTRY,
         [&] { return KolvaneBuildParseFile(Handle, nullptr, nullptr, nullptr, u"MAKE.TXT"); }},
        {"header in a single-entry format", KOLVANE_FORMAT_WIDE_ENTRY,
         [&] {
             return KolvaneBuildWriteHeader(Handle, u"P", 0, 0, 0, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
         }},
        {"long backup folder", 0,
         [&] {
             return KolvaneBuildWriteHeader(Handle, u"P", 0, 0, 0, tooLong.c_str(), nullptr,
                                            nullptr, nullptr, nullptr);
         }},
        {"group in the minimal format", KOLVANE_FORMAT_MINIMAL_ENTRY,
         [&] { return compare(&two, nullptr); }},
        {"no file lists", 0, [&] { return compare(nullptr, nullptr); }},
        {"long file name", 0, [&] { return compare(&bad, nullptr); }},
        {"long entry name", 0, [&] { return compare(&two, tooLong.c_str()); }},
        {"import mode 3", 0, [&] { return KolvaneBuildImportPatch(Handle, u"P", &byIndexThree); }},
        {"long import name", 0, [&] { return KolvaneBuildImportPatch(Handle, u"P", &longName); }},
        {"no import", 0, [&] { return KolvaneBuildImportPatch(Handle, u"P", nullptr); }},
        {"temporary file in a single-entry format", KOLVANE_FORMAT_PLAIN_ENTRY,
         [&] { return KolvaneBuildTempFile(Handle, u"P", u"T.TXT"); }},
        {"long temporary file", 0,
         [&] { return KolvaneBuildTempFile(Handle, u"P", tooLong.c_str()); }},
    };
    // Leaves one warning in the queue and an empty error text, the state that the refused calls
    // must not change.
    Run([] { util::PrintWarning(util::WARN_DUPLICATE_ENTRY, {u"KEPT"}); });
    for (const Case& c : cases) {
        // The format stays with the build between calls, so each row sets its own, 0 included;
        // otherwise a row could be refused for the format of the row before it.
        KolvaneBuildSetFormat(Handle, c.Format);
        EXPECT_EQ(c.Call(), KOLVANE_INVALID) << c.What;
        EXPECT_EQ(ErrorString(), "") << c.What;
    }
    EXPECT_EQ(TakeWarnings().size(), 1u);
    EXPECT_TRUE(Folder.ScratchFiles().empty());
    EXPECT_FALSE(FileExists("P.KVN"));
}

// Errors of the utility table reach the host 100 higher, so number 6 gives 106 and cannot be taken
// for a 6 of the other table. The text keeps the plain number, eut0006.
TEST_F(CallFrameTest, AnErrorOfTheUtilitiesEndsTheCallWithItsNumberPlusOneHundred) {
    EXPECT_EQ(Run([] { util::PrintError(util::ERR_OUT_OF_MEMORY); }), 106);
    EXPECT_THAT(ErrorString(), HasSubstr(" eut0006: "));
}

TEST_F(CallFrameTest, AStopByTheHostGivesMinusThreeAndTheTerminationText) {
    // A callback that answers 1 asks for the stop.
    const api::CallCallbacks stopping{.Progress = [](u32) { return 1; }};
    EXPECT_EQ(Run([] { util::Dispatch(util::DispatcherCode::PROGRESS, u32{5}); }, stopping),
              KOLVANE_STOPPED);
    EXPECT_EQ(ErrorString(), "KOLVMAKE Terminated by User.");

    // A stop during an error replaces the error.
    const api::CallCallbacks stopAtWarning{.Warning = [](WarningRecord*) { return 1; }};
    // The work raises just a warning, but the callback's answer turns it into a stop: the result
    // is KOLVANE_STOPPED, not KOLVANE_WARNINGS.
    EXPECT_EQ(Run([] { util::PrintWarning(util::WARN_NO_FILES_FOUND, {u"*.X"}); }, stopAtWarning),
              KOLVANE_STOPPED);
    EXPECT_EQ(ErrorString(), "KOLVMAKE Terminated by User.");
}

TEST_F(CallFrameTest, WarningsAreQueuedInOrderUnlessTheHostTakesThem) {
    const auto warnTwice = [] {
        // The percent sign must come out unchanged, which would fail if the name were used as part
        // of a format string.
        util::PrintWarning(util::WARN_NO_FILES_FOUND, {u"100%.TXT"});
        util::PrintWarning(util::WARN_DUPLICATE_ENTRY, {u"A"});
        util::PrintWarning(util::WARN_DUPLICATE_ENTRY, {u"B"});
    };
    EXPECT_EQ(Run(warnTwice), KOLVANE_WARNINGS);
    const auto queued = TakeWarnings();
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].first, 5u);
    EXPECT_THAT(queued[0].second, StartsWith("\nwarning wmk0005: No files found"));
    EXPECT_THAT(queued[0].second, HasSubstr("'100%.TXT'"));
    EXPECT_EQ(queued[1].first, 18u);
    EXPECT_THAT(queued[2].second, HasSubstr("'B'"));
    EXPECT_TRUE(TakeWarnings().empty());

    // Static, so that the callback can reach it without a capture; cleared first, because it
    // outlives a single run of the test.
    static std::vector<u32> seen;
    seen.clear();
    const api::CallCallbacks taking{.Warning = [](WarningRecord* record) {
        seen.push_back(record->Number);
        return 0;
    }};
    // The callback's answer 0 takes the warning. Nothing is queued, so the same work that gave
    // KOLVANE_WARNINGS above now ends with KOLVANE_DONE.
    EXPECT_EQ(Run(warnTwice, taking), KOLVANE_DONE);
    EXPECT_EQ(seen, (std::vector<u32>{5, 18, 18}));
    EXPECT_TRUE(TakeWarnings().empty());
}

TEST_F(CallFrameTest, TheNextLongCallEmptiesTheQueue) {
    Run([] { util::PrintWarning(util::WARN_DUPLICATE_ENTRY, {u"A"}); });
    EXPECT_EQ(Run([] {}), KOLVANE_DONE);
    EXPECT_TRUE(TakeWarnings().empty());
}

TEST_F(CallFrameTest, ANewBuildSeesNoWarningNorErrorTextOfTheBuildClosedBeforeIt) {
    // Leaves both a queued warning and an error text, so that either would show if it passed to
    // the next build.
    Run([] {
        util::PrintWarning(util::WARN_DUPLICATE_ENTRY, {u"A"});
        util::PrintError(util::ERR_COMMAND_FILE, {u"MAKE.TXT"});
    });
    ASSERT_EQ(KolvaneBuildClose(Handle), KOLVANE_DONE);
    const u32 next = KolvaneBuildOpen();
    ASSERT_NE(next, KOLVANE_NO_HANDLE);
    // Filled with stale values, to show that the query clears the record when no warning waits.
    WarningRecord record{sizeof record, 7, u"stale"};
    EXPECT_EQ(KolvaneBuildGetWarning(next, &record), KOLVANE_DONE);
    EXPECT_EQ(record.Number, 0u);
    EXPECT_EQ(record.Text, nullptr);
    EXPECT_EQ(KolvaneBuildGetErrorString(next), nullptr);
    KolvaneBuildClose(next);
}

TEST_F(CallFrameTest, FromInsideACallOnlyTheSettersAndQueriesPass) {
    std::vector<i32> results;
    i32 otherThread = 0;
    Run([&] {
        util::PrintWarning(util::WARN_DUPLICATE_ENTRY, {u"A"});
        WarningRecord record{sizeof record, 0, nullptr};
        // The elements of a braced list are evaluated from left to right, so the setter runs after
        // the refused close and shows that the build is still open.
        results = {
            KolvaneBuildParseFile(Handle, nullptr, nullptr, nullptr, u"MAKE.TXT"),
            KolvaneBuildTempFile(Handle, u"P", u"T.TXT"),
            KolvaneBuildClose(Handle),
            KolvaneBuildSetFormat(Handle, 0),
            KolvaneBuildGetWarning(Handle, &record),
            KolvaneBuildOpen() == KOLVANE_NO_HANDLE ? 0 : 1,
        };
        // A warning can be fetched while the call that raised it is still running.
        EXPECT_EQ(record.Number, 18u);
        // Joined inside the work, so that the call is still running when the other thread asks.
        // The setter that passes on the calling thread is refused there.
        std::thread([&] { otherThread = KolvaneBuildSetFormat(Handle, 0); }).join();
    });
    EXPECT_EQ(results, (std::vector<i32>{KOLVANE_REFUSED, KOLVANE_REFUSED, KOLVANE_REFUSED,
                                         KOLVANE_DONE, KOLVANE_DONE, 0}));
    EXPECT_EQ(otherThread, KOLVANE_REFUSED);

    // The build is still open, and the busy lock free for any thread after calls of every ending.
    Run([] { util::PrintError(util::ERR_COMMAND_FILE, {u"X"}); });
    Run([] { util::ExitHook(util::StopCode); });
    // This has to be another thread: on the one that made the calls a setter passes even during a
    // call, so a lock left held would go unnoticed.
    std::thread([&] { otherThread = KolvaneBuildSetFormat(Handle, 0); }).join();
    EXPECT_EQ(otherThread, KOLVANE_DONE);
}

// At namespace scope, since the release functions that count here are lambdas without captures.
int Releases = 0;

TEST_F(CallFrameTest, WhatAFailedCallLeftOpenIsReleasedAndItsBlocksAreFreed) {
    Releases = 0;
    void* block = nullptr;
    EXPECT_EQ(Run([&] {
                  // Hands the frame a release function, to be run if the call ends while the
                  // resource is still marked open.
                  settings::MarkOpen(settings::OpenResource::OPEN_PATCH_FILE,
                                     []() noexcept { ++Releases; });
                  block = util::UtAlloc(100);
                  util::PrintError(util::ERR_WRITE_PATCH);
              }),
              16);
    EXPECT_EQ(Releases, 1);
    // The pointer is compared but not followed, as the block went with the call.
    EXPECT_NE(block, nullptr);
    // Blocks carry the handle of the build as their tag, by which the sweep picks them out of the
    // registry.
    EXPECT_EQ(util::AllocTag, Handle);

    // Resources of an earlier call are not released again.
    EXPECT_EQ(Run([] {}), KOLVANE_DONE);
    EXPECT_EQ(Releases, 1);
}

TEST_F(CallFrameTest, ACallThatFailsAnywhereInItsSetUpLeavesNothingBehind) {
    // Both counts are taken before the first run, as the open build may itself hold blocks and
    // handles.
    const int blocks = platform::LiveBlockCount();
    const int handles = platform::OpenHandleCount();
    // With the debug log on, the work also writes to the log, so the sweep reaches those
    // operations too.
    KolvaneBuildSetFormat(Handle, KOLVANE_FORMAT_DEBUG_LOG);
    // Fails the n-th operation of the call, for n = 1, 2, ... until the call no longer reaches it.
    for (int n = 1;; ++n) {
        int count = 0;
        // Exactly one operation fails in a run, the n-th; those after it succeed, so the clean-up
        // is tested under a single fault.
        platform::Machine.Fails = [&](platform::Operation) { return ++count == n; };
        const i32 result = Run([] { util::LogText("body\n"); });
        // Removed before the checks, which may use the platform themselves, and before the counter
        // it refers to goes out of scope.
        platform::Machine.Fails = nullptr;
        EXPECT_EQ(platform::LiveBlockCount(), blocks) << n;
        EXPECT_EQ(platform::OpenHandleCount(), handles) << n;
        EXPECT_TRUE(Folder.ScratchFiles().empty()) << n;
        // The fault was not reached: if the call makes 12 operations, the run with n = 13 counts
        // 12, must succeed and ends the sweep.
        if (count < n) {
            EXPECT_EQ(result, KOLVANE_DONE);
            break;
        }
        // A fault may be absorbed or end the call with a numbered error; a negative result, such
        // as that of a stop, would be wrong.
        EXPECT_TRUE(result == KOLVANE_DONE || result > 0) << n << ": " << result;
        ASSERT_EQ(Run([] {}), KOLVANE_DONE) << n;
    }
}

// An exception that the frame does not know must reach the caller unchanged, but the open resource
// is released on the way, and the next call is accepted.
TEST_F(CallFrameTest, AFaultThatIsNotTheFatalExitPassesThroughAfterTheCleanUp) {
    Releases = 0;
    EXPECT_THROW(Run([] {
                     settings::MarkOpen(settings::OpenResource::OPEN_DOC_FILE,
                                        []() noexcept { ++Releases; });
                     throw std::runtime_error("host fault");
                 }),
                 std::runtime_error);
    EXPECT_EQ(Releases, 1);
    EXPECT_EQ(Run([] {}), KOLVANE_DONE);
}

TEST_F(CallFrameTest, EachCallStartsFromTheDefaultOptions) {
    Run([] {
        settings::Call.Compress = false;
        settings::Call.PatchFlags |= settings::PatchFlag::HOST_DEFINED;
        settings::Process.Radix = 16;
    });
    // Compress is true again although the first call cleared it, while HOST_DEFINED and the radix
    // of 16 are found set. The fixture resets the process settings afterwards, so the radix does
    // not reach other tests.
    Run([] {
        EXPECT_TRUE(settings::Call.Compress);
        EXPECT_TRUE(HasAny(settings::Call.PatchFlags, settings::PatchFlag::HOST_DEFINED));
        EXPECT_EQ(settings::Process.Radix, 16u);
    });
}

TEST_F(CallFrameTest, TheDispatcherKeepsAnErrorTextOnlyWhenItIsComplete) {
    const auto dispatch = [](util::DispatcherCode code, util::DispatcherDatum datum) {
        EXPECT_EQ(api::MessageDispatcher(code, datum), util::Answer::GO_ON);
    };
    Run([&] {
        // A text without a header is complete and is kept. The header after it is followed by no
        // text, so it must not replace or extend what is stored.
        dispatch(util::DispatcherCode::ERROR_TEXT, std::string_view("alone"));
        dispatch(util::DispatcherCode::ERROR_HEADER, std::string_view("header "));
        // The codes 0 and 13 are answered with GO_ON and leave the error text alone.
        dispatch(static_cast<util::DispatcherCode>(0), std::string_view("ignored"));
        dispatch(static_cast<util::DispatcherCode>(13), std::string_view("ignored"));
    });
    EXPECT_EQ(ErrorString(), "alone");
}

TEST_F(CallFrameTest, StatusReportsReachTheHostWithTheirKind) {
    static std::vector<std::pair<std::string, u32>> reports;
    reports.clear();
    const api::CallCallbacks status{.Status = [](const FNCHAR* text, u32 kind) {
        reports.emplace_back(Narrow(text), kind);
        return 0;
    }};
    EXPECT_EQ(Run(
                  [] {
                      util::Dispatch(util::DispatcherCode::ACTION_WORD, u"Compare");
                      // An empty text is reported like any other; the host tells the reports apart
                      // by their kind, here 0, 5 and 6.
                      util::Dispatch(util::DispatcherCode::ANNOUNCED, u"");
                      util::Dispatch(util::DispatcherCode::STATUS_TEXT, u"Squeezing Patch");
                  },
                  status),
              KOLVANE_DONE);
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, u32>>{
                           {"Compare", 0}, {"", 5}, {"Squeezing Patch", 6}}));
}

TEST_F(CallFrameTest, TheDebugLogGetsTheErrorsAndWarningsOfEachCallAsTheyStand) {
    KolvaneBuildSetFormat(Handle, KOLVANE_FORMAT_DEBUG_LOG);
    Run([] {
        // A name with "%d" must reach the log letter for letter, which it would not if the
        // finished message were formatted a second time.
        util::PrintWarning(util::WARN_NO_FILES_FOUND, {u"100%d.TXT"});
        util::PrintError(util::ERR_COMMAND_FILE, {u"MAKE.TXT"});
    });
    // Turns the log off for the next call; its error must then be missing from the file.
    KolvaneBuildSetFormat(Handle, 0);
    Run([] { util::PrintError(util::ERR_COMMAND_FILE, {u"UNLOGGED.TXT"}); });

    // Read after both calls, so that a line written by the second would be seen.
    const std::string log = ReadWholeFile("kolvmake.log");
    EXPECT_THAT(log, HasSubstr("'100%d.TXT'"));
    EXPECT_THAT(log, HasSubstr("Cannot open command file 'MAKE.TXT'."));
    EXPECT_THAT(log, ::testing::Not(HasSubstr("UNLOGGED")));
}

}  // namespace
}  // namespace kolvane::test
