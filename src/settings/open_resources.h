// The open-resources mask: what the end of a call must release, however the call ends.
//
// It records what outlives the function that opened it. Anything more local has a scope guard or a
// destructor, and is gone by the time the fatal exit reaches the frame.
#pragma once

#include "platform/basics.h"

namespace kolvane::settings {

/// In the order of release.
enum class OpenResource : u8 { OPEN_STORE, OPEN_COMPARE_SCRATCH, OPEN_DOC_FILE, OPEN_PATCH_FILE };

/// Must not use the store, which goes first.
using ReleaseFunction = void (*)() noexcept;

void MarkOpen(OpenResource resource, ReleaseFunction release) noexcept;
void MarkClosed(OpenResource resource) noexcept;

/// Runs the release function of everything that is marked open, and clears the mask.
void ReleaseOpenResources() noexcept;

}  // namespace kolvane::settings
