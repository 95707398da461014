// The compare driver: from an action with files on both sides to its modify entry.
#pragma once

#include "fileset/actions.h"
#include "output/entry_sizes.h"

namespace kolvane::output {

/// Writes the entry and its documentation row, unless nothing differs that counts.
EntrySizes FileCompare(const fileset::ActionEntry& action);

}  // namespace kolvane::output
