// Everything that the library tells the host during a call passes through MessageDispatcher: it
// hands reports to the callbacks of the call, keeps the error text for KolvaneBuildGetErrorString,
// queues the warnings that no callback takes, and copies errors and warnings to the debug log.
#pragma once

#include "api/call_frame.h"
#include "util/messages.h"

namespace kolvane::api {

/// The progress, status and warning callbacks of the running call.
extern CallCallbacks Callbacks;

util::Answer MessageDispatcher(util::DispatcherCode code, const util::DispatcherDatum& datum);

// The error text of the last long call. Owned by the library; none before the first long call.
void ForgetErrorText();
/// What a call that ended by the host's stop leaves.
void SetStopErrorText();
/// A call that ended without an error leaves the empty text.
void CompleteErrorText();
/// Null when there is none.
const FNCHAR* ErrorText();

}  // namespace kolvane::api
