// Command-file builds.
#pragma once

#include "platform/basics.h"

namespace kolvane::language {

/// The whole build: finds and parses the file, scans both trees, replays the file statements and
/// writes the outputs.
void BuildFromCommandFile(const FNString& name);

}  // namespace kolvane::language
