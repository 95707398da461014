// The one build that a process may have open, and the two locks that every export passes.
//
// The interface lock guards BuildHandle and is held only for moments. The busy lock is held by the
// thread whose export runs, from the gate to its return; it is recursive, so that a host callback
// may call the setters and queries of the running build, and it is only ever tried, so that a
// second thread is refused at once instead of waiting.
#pragma once

#include <mutex>

#include "platform/platform.h"

namespace kolvane::api {

using BusyLock = std::unique_lock<platform::RecursiveMutex>;

/// What an export may do from inside a host callback of a running long call.
enum class Reentry {
    ALLOWED,  ///< setters and queries
    REFUSED   ///< the long exports and KolvaneBuildClose, which would tear the call down
};

/// The handle of a new build; none when a build is open already.
std::optional<u32> OpenBuild();

/// A handle from the moment, the thread and the process; never 0 nor KOLVANE_NO_HANDLE.
u32 MakeHandle(u32 tickCount, u32 threadId, u32 processId);

/// The busy lock when `handle` is the open build's and no other thread's export runs (nor, with
/// Reentry::REFUSED, a long call of this thread); an empty lock when the gate refuses.
BusyLock PassGate(u32 handle, Reentry reentry);

/// Ends the build whose gate `busy` has passed, and releases the lock.
void CloseBuild(BusyLock busy);

/// Marks the long call that holds the busy lock, for as long as the object lives.
class [[nodiscard]] RunningCall {
public:
    RunningCall();
    ~RunningCall();
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;
};

}  // namespace kolvane::api
