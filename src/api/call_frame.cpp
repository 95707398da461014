// The frame of the five long exports: gate, per-call set-up, guarded body, clean-up and result.
//
// Invariant: once BeginApiCall has started, EndApiCall runs exactly once, on every path out of the
// body. What a call opens is released there and nowhere else, so a stage may leave anything open
// when a fatal error ends the call. The output files that a failed call created are removed there
// too, after their streams are closed.
#include "api/call_frame.h"

#include "api/dispatcher.h"
#include "api/gate.h"
#include "api/warning_queue.h"
#include "fileset/data_sets.h"
#include "output/data_sets.h"
#include "settings/build_memory.h"
#include "settings/open_resources.h"
#include "settings/options.h"
#include "util/file_system.h"
#include "util/format.h"
#include "util/path.h"
#include "util/path_search.h"
#include "util/progress.h"
#include "util/tagged_blocks.h"

namespace kolvane::api {

namespace {

constexpr FNStringView DebugLogName = u"kolvmake.log";

void OpenDebugLog() {
    if (settings::Process.DebugLogOn) {
        // Without the file, this call has no log.
        util::Messages.LogFile = util::FNfopen(FNString(DebugLogName), platform::OpenMode::APPEND,
                                               util::StreamKind::TEXT);
    }
}

void LogBanner() {
    const platform::LocalTime now = platform::Now();
    util::LogText(
        util::Format("\n======== Build call of %4.4u-%2.2u-%2.2u %2.2u:%2.2u:%2.2u ========\n",
                     {now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second}));
}

/// Every call starts as if it were the first, but for the settings that last for the process.
void BeginApiCall(u32 handle) {
    ClearWarnings();
    ForgetErrorText();
    Callbacks = {};
    util::AllocTag = handle;
    util::Messages = {.Dispatcher = MessageDispatcher};

    settings::ResetCallOptions();
    util::Progress.TwoPassProgress = false;
    util::ForgetCurrentFolder();
    OpenDebugLog();
    if (util::VolumeHasLongNames()) {
        util::LongNameMode = true;
        settings::Call.LongNamesInPatch = true;
    }
    if (util::FileApiMode() != CodePage::OEM) {
        util::SetFileApiMode(CodePage::OEM);
    }

    settings::StartBuildStore();
    fileset::CreateDataSets();
    output::CreateDataSets();
    LogBanner();
}

/// `number` is what the call ended with: 0, an error number or the StopCode. A call also fails
/// without a number when something that is not ours to handle passes through the frame.
void EndApiCall(i32 number, u32 handle, bool failed) {
    if (number == util::StopCode) {
        SetStopErrorText();
    }
    CompleteErrorText();
    util::Messages.LogFile.Close();
    settings::ReleaseOpenResources();
    settings::SettleCreatedFiles(failed);
    util::SweepTaggedBlocks(handle);
}

/// The number with which the body ended: 0 when it returned.
i32 RunGuardedBody(u32 handle, const CallCallbacks& callbacks, const std::function<void()>& work) {
    try {
        BeginApiCall(handle);
        Callbacks = callbacks;
        work();
    } catch (const util::FatalExit& exit) {
        EndApiCall(exit.ErrorNumber, handle, true);
        return exit.ErrorNumber;
    } catch (...) {
        // Not ours to handle; but nothing of the call may outlive it.
        EndApiCall(0, handle, true);
        throw;
    }
    EndApiCall(0, handle, false);
    return 0;
}

i32 ResultOf(i32 number) {
    if (number == util::StopCode) {
        return KOLVANE_STOPPED;
    }
    if (number != 0) {
        return number;
    }
    return HasQueuedWarnings() ? KOLVANE_WARNINGS : KOLVANE_DONE;
}

std::size_t BoundedLength(const FNCHAR* text, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && text[length] != 0) {
        ++length;
    }
    return length;
}

}  // namespace

i32 RunLongCall(u32 handle, const CallCallbacks& callbacks, const std::function<bool()>& accepts,
                const std::function<void()>& work) {
    const BusyLock busy = PassGate(handle, Reentry::REFUSED);
    if (!busy.owns_lock()) {
        return KOLVANE_REFUSED;
    }
    if (!accepts()) {
        return KOLVANE_INVALID;
    }
    const RunningCall running;
    return ResultOf(RunGuardedBody(handle, callbacks, work));
}

bool IsText(const FNCHAR* text, std::size_t maxLength) {
    return text != nullptr && BoundedLength(text, maxLength + 1) <= maxLength;
}

bool IsTextOrNull(const FNCHAR* text, std::size_t maxLength) {
    return text == nullptr || IsText(text, maxLength);
}

}  // namespace kolvane::api
