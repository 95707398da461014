// The progress value runs from 0 to ProgressScale. A two-pass display gives each pass one half:
// the comparison the lower, the squeezing the upper.
#include "util/progress.h"

#include "util/messages.h"

namespace kolvane::util {

ProgressState Progress;

namespace {

inline constexpr u32 ProgressScale = KOLVANE_PROGRESS_DONE;
inline constexpr u32 HalfScale = ProgressScale / 2;

/// The share of the work that is done, rounded to the nearest step (halves up).
u32 ScaledProgress(u32 total, u32 left) {
    if (total == 0) {
        return ProgressScale;
    }
    // More left than there was at all counts as nothing done.
    const u64 done = left < total ? total - left : 0;
    return static_cast<u32>((2 * done * ProgressScale + total) / (2 * u64{total}));
}

}  // namespace

void ReportProgress() {
    u32 value = ScaledProgress(Progress.ProgressTotal, Progress.ProgressWork);
    if (Progress.TwoPassProgress) {
        value = value / 2 + (Progress.SqueezePhase ? HalfScale : 0);
    }
    if (!Progress.AlwaysReport && static_cast<u16>(value) == Progress.LastProgress) {
        return;
    }
    if (!Progress.PhaseStarted) {
        Progress.PhaseStarted = true;
        Progress.SqueezePhase = false;
    }
    Progress.LastProgress = static_cast<u16>(value);
    Dispatch(DispatcherCode::PROGRESS, value);
}

void StartSqueezePhase() {
    Progress.PhaseStarted = true;
    Progress.SqueezePhase = true;
    ReportStatus(DispatcherCode::STATUS_TEXT, STATUS_SQUEEZING);
}

void EndSqueezePhase() noexcept {
    Progress.PhaseStarted = true;
    Progress.SqueezePhase = false;
}

}  // namespace kolvane::util
