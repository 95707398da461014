// Turns the action list of a command-file build into the patch and documentation files.
#pragma once

namespace kolvane::output {

void WalkActions();

}  // namespace kolvane::output
