// The compare driver: from an action with files on both sides to its modify entry.
#pragma once

#include "fileset/actions.h"
#include "output/entry_sizes.h"

namespace kolvane::output {

/// Writes the entry and its documentation row, unless nothing differs that counts.
EntrySizes FileCompare(const fileset::ActionEntry& action);

/// With compression, an entry that takes more than 40 % of the new side's size is tried again as
/// all new data. Both rules count in units of 256 bytes when either size exceeds 1 MB.
bool AllNewDataTried(u32 entrySize, u32 newSize);
/// The all-new-data entry replaces the first only when it is below 95 % of it.
bool AllNewDataReplaces(u32 allNewSize, u32 entrySize);

}  // namespace kolvane::output
