// The IMPORT statement: entries of an earlier patch become actions of this build.
#pragma once

#include "fileset/actions.h"
#include "fileset/statements.h"
#include "output/entry_sizes.h"

namespace kolvane::output {

/// Takes the entries whose names match one of `entrySpecs`, or all when there are none.
/// `nameSuffix` is appended to the name of each when it is written.
void ProcessImportCommand(const FNString& patchName, const FNString& nameSuffix,
                          fileset::Specs entrySpecs);

/// The name of the imported patch file that an import action takes its entry from.
FNString ImportedPatchName(const fileset::ActionEntry& action);

/// Copies the action's entry from its patch file into this one, with its documentation rows.
EntrySizes WriteImportedPatch(const fileset::ActionEntry& action);

}  // namespace kolvane::output
