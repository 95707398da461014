// History patches: all imported versions of an entry name become one entry with version records.
#pragma once

#include "fileset/actions.h"

namespace kolvane::output {

/// Gives each history action the folder and system of its newest version, and drops the systems
/// that are unused or repeated. Runs once, between the replay and the walk.
void PrepareHistoryActions();

void WalkHistory(fileset::ActionPos firstPos);

}  // namespace kolvane::output
