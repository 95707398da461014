// The warnings of the last long call that no WarningCallback took, oldest first.
//
// The queue is plain memory of its own, not tagged: it outlives the call that filled it and is
// emptied by the next one, or when the build closes. The node last handed out stays alive, so that
// its text remains valid until the host asks for the next warning.
#pragma once

#include "platform/basics.h"

namespace kolvane::api {

/// Keeps a copy of the record's number and text.
void AppendWarning(const WarningRecord& record);
bool HasQueuedWarnings();
/// Drops every warning, the one last handed out included.
void ClearWarnings();

/// Hands out the oldest warning: KOLVANE_WARNINGS when more follow, else KOLVANE_DONE. With an
/// empty queue the record gets number 0 and no text.
i32 TakeWarning(WarningRecord& record);

}  // namespace kolvane::api
