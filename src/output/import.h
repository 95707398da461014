// The IMPORT statement: entries of an earlier patch become actions of this build.
#pragma once

#include "fileset/statements.h"

namespace kolvane::output {

/// Takes the entries whose names match one of `entrySpecs`, or all when there are none.
/// `nameSuffix` is appended to the name of each when it is written.
void ProcessImportCommand(const FNString& patchName, const FNString& nameSuffix,
                          fileset::Specs entrySpecs);

}  // namespace kolvane::output
