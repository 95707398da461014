#pragma once

#include "platform/basics.h"

namespace kolvane::output {

/// What an entry cost, and what it stands for.
struct EntrySizes {
    u32 PatchSize = 0;  ///< the entry with its data; 0 when none was written
    u32 InputSize = 0;  ///< its new files
};

/// The saving in per cent, from 0 to 100.
u32 PercentReduced(EntrySizes sizes);

/// Tells the debug log and the host how much an entry saved.
void LogPatchSize(EntrySizes sizes);

}  // namespace kolvane::output
