// The entries that need no comparison: add, delete and temporary file.
#pragma once

#include <optional>

#include "fileset/actions.h"
#include "output/entry_sizes.h"

namespace kolvane::output {

/// None, and nothing written, when AddCheck finds that the old files are the same as the new ones.
std::optional<EntrySizes> WriteAddPatch(const fileset::ActionEntry& action);
void WriteDeletePatch(const fileset::ActionEntry& action);
EntrySizes WriteTempFileEntry(const fileset::ActionEntry& action);

}  // namespace kolvane::output
