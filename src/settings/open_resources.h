// The open-resources mask: what the end of a call must release, however the call ends; and the
// output files that the call created, which go when it fails.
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

/// An output file that the running call made where no file stood. Should the call fail, it goes:
/// a failed build leaves nothing that could be taken for its result.
void MarkCreated(const FNString& path);

/// At the end of a call, once everything is released: removes the files that a failed call
/// created, and forgets them either way.
void SettleCreatedFiles(bool failed);

}  // namespace kolvane::settings
