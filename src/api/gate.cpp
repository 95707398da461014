#include "api/gate.h"

#include "settings/options.h"
#include "util/file_system.h"

namespace kolvane::api {

namespace {

/// BuildHandle while no build is open. Neither it nor KOLVANE_NO_HANDLE is ever handed out, so that
/// no value that a host can hold passes the gate of a closed build.
constexpr u32 NoBuild = 0;

struct InterfaceState {
    platform::RecursiveMutex ApiMutex;
    platform::RecursiveMutex BusyMutex;
    u32 BuildHandle = NoBuild;
    /// Set while a long call runs. Only the thread that holds the busy lock reads or writes it.
    bool CallRunning = false;
};

/// Made at process attach and gone at process detach, as a static object of the library.
InterfaceState Interface;

}  // namespace

u32 MakeHandle(u32 tickCount, u32 threadId, u32 processId) {
    u32 handle = tickCount ^ threadId ^ processId;
    if (handle == NoBuild || handle == KOLVANE_NO_HANDLE) {
        // Two steps on, each lands on a value that may be handed out.
        handle += 2;
    }
    return handle;
}

std::optional<u32> OpenBuild() {
    const std::lock_guard interfaceLock(Interface.ApiMutex);
    if (Interface.BuildHandle != NoBuild) {
        return std::nullopt;
    }
    settings::Process.SwapFileGiven = false;
    Interface.BuildHandle =
        MakeHandle(platform::TickCount(), platform::ThreadId(), platform::ProcessId());
    return Interface.BuildHandle;
}

BusyLock PassGate(u32 handle, Reentry reentry) {
    // The busy lock is tried under the interface lock, so that a build cannot be closed between the
    // two. This cannot deadlock: nothing waits for the busy lock.
    const std::lock_guard interfaceLock(Interface.ApiMutex);
    if (Interface.BuildHandle == NoBuild || handle != Interface.BuildHandle) {
        return {};
    }
    BusyLock busy(Interface.BusyMutex, std::try_to_lock);
    if (busy.owns_lock() && reentry == Reentry::REFUSED && Interface.CallRunning) {
        busy.unlock();
    }
    return busy;
}

void CloseBuild(BusyLock busy) {
    const std::lock_guard interfaceLock(Interface.ApiMutex);
    Interface.BuildHandle = NoBuild;
    util::HostFileSystem = {};
    settings::Process.SwapFilePath.clear();
    settings::Process.ApiFormat = settings::InterfaceFormat::PATCH;
    settings::Process.MemorySizeKb = 0;
    busy.unlock();
}

RunningCall::RunningCall() {
    Interface.CallRunning = true;
}

RunningCall::~RunningCall() {
    Interface.CallRunning = false;
}

}  // namespace kolvane::api
