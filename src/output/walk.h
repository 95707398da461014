// Turns the action list of a command-file build into the patch and documentation files.
#pragma once

#include "fileset/actions.h"

namespace kolvane::output {

void WalkActions();

/// Writes the action's entry name and files to the debug log; with `toHost`, each file also goes
/// to the host as an old-file or new-file status.
void AnnounceEntry(const fileset::ActionEntry& action, bool toHost);

}  // namespace kolvane::output
