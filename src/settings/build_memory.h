// Starts the store for one call.
#pragma once

#include "swapix/object.h"

namespace kolvane::settings {

/// Starts the store with the build's hooks, names the swap file, and makes the BuildHeap and this
/// layer's data sets. The open-resources mask shuts it down again.
void StartBuildStore();

/// The heap that supplies the record caches of the build's data sets.
swapix::SXHeap* BuildHeap();

}  // namespace kolvane::settings
