// Starts the store for one call, with the build's hooks, heap and data sets.
#pragma once

#include "swapix/heap.h"
#include "swapix/object.h"

namespace kolvane::settings {

/// Starts the store with the build's hooks, names the swap file, and makes the BuildHeap and this
/// layer's data sets. The open-resources mask shuts it down again. Fails with error 19 when too
/// little memory lies side by side, and with 200 + n for store error n.
void StartBuildStore();

/// The heap that supplies the record caches of the build's data sets.
swapix::SXHeap* BuildHeap();

/// The store's fatal hook: store error n ends the call as error 200 + n, with the store's text.
[[noreturn]] void ReportSwapixError(u16 code, const std::string& text);
/// The store's prompt hook: up to three other names for a swap file in the life of the process.
swapix::SXPromptAnswer RetrySwapFileCreate(swapix::SXPromptReason reason, std::string& name);

}  // namespace kolvane::settings
