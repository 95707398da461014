// Turns the work counters of the long stages into the host's progress value.
#pragma once

#include "platform/basics.h"

namespace kolvane::util {

struct ProgressState {
    // Set by the stages.
    u32 ProgressTotal = 0;
    u32 ProgressWork = 0;          ///< the units still to do
    bool TwoPassProgress = false;  ///< comparing and squeezing get half of the scale each
    bool AlwaysReport = false;     ///< also report a value that has not changed

    bool SqueezePhase = false;  ///< the second half is running
    bool PhaseStarted = false;  ///< some phase was started in this process
    u16 LastProgress = 0;
};
/// Lasts for the process, but for TwoPassProgress.
extern ProgressState Progress;

/// Passes the value that the counters give to the host, unless it was the last one passed.
void ReportProgress();
/// Begins the second half of a two-pass display, and tells the host so.
void StartSqueezePhase();
/// Ends the second half: the next display starts in its first.
void EndSqueezePhase() noexcept;

}  // namespace kolvane::util
