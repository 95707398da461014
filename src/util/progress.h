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

    bool SqueezePhase = false;
    u16 LastProgress = 0;
};
/// Lasts for the process, but for TwoPassProgress.
extern ProgressState Progress;

void ReportProgress();
void StartSqueezePhase();
void EndSqueezePhase() noexcept;

}  // namespace kolvane::util
