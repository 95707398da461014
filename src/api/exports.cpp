// The short exports: the build's lifecycle, its settings and the queries of its results. Each
// passes the gate but for KolvaneBuildOpen, KolvaneBuildSetPatchVersion and
// KolvaneBuildSetDebugCallBack, and may be called from a host callback of a running call.
#include "api/dispatcher.h"
#include "api/gate.h"
#include "api/warning_queue.h"
#include "settings/options.h"
#include "util/file_system.h"

namespace kolvane::api {
namespace {

/// The bounds of KolvaneBuildSetMemorySize, in KB.
constexpr u32 MinMemorySizeKb = 16384;
constexpr int KbShift = 10;

/// The smallest WarningRecord that KolvaneBuildGetWarning takes.
constexpr u32 MinWarningRecordSize = 12;

constexpr u16 InterfaceFormatBits = 0x3;

constexpr char DebugGreeting[] = "Debug Callback is ON";

/// Runs `work` behind the gate; setters and queries also pass from inside a host callback.
template <typename Work>
i32 Gated(u32 handle, Work work) {
    const BusyLock busy = PassGate(handle, Reentry::ALLOWED);
    if (!busy.owns_lock()) {
        return KOLVANE_REFUSED;
    }
    return work();
}

std::optional<FNString> CopyOf(const FNCHAR* text) {
    return text != nullptr ? std::optional<FNString>(text) : std::nullopt;
}

u32 PhysicalMemoryKb() {
    return static_cast<u32>(platform::QueryMemory().TotalPhysical >> KbShift);
}

i32 SetMsiInfo(const FNCHAR* first, const FNCHAR* second, const FNCHAR* third) {
    if (settings::Process.ApiFormat != settings::InterfaceFormat::PATCH || !IsTextOrNull(first) ||
        !IsTextOrNull(second) || !IsTextOrNull(third)) {
        return KOLVANE_INVALID;
    }
    auto& strings = settings::Process.MsiInfo;
    strings = {};
    if (first != nullptr) {
        strings = {CopyOf(first), CopyOf(second), CopyOf(third)};
    }
    return KOLVANE_DONE;
}

i32 SetMemorySize(u32 sizeKb, u32* previousKb) {
    const u32 physicalKb = PhysicalMemoryKb();
    u32& setting = settings::Process.MemorySizeKb;
    if (previousKb != nullptr) {
        *previousKb = setting != 0 ? setting : physicalKb;
    }
    if (sizeKb != 0 && (sizeKb < MinMemorySizeKb || sizeKb > physicalKb)) {
        return KOLVANE_INVALID;
    }
    setting = sizeKb;
    return KOLVANE_DONE;
}

}  // namespace
}  // namespace kolvane::api

using namespace kolvane;
using api::Gated;

uint32_t KolvaneBuildOpen(void) {
    return api::OpenBuild().value_or(KOLVANE_NO_HANDLE);
}

int32_t KolvaneBuildClose(uint32_t handle) {
    api::BusyLock busy = api::PassGate(handle, api::Reentry::REFUSED);
    if (!busy.owns_lock()) {
        return KOLVANE_REFUSED;
    }
    // What the last call left for the host belongs to this build: the next one, which may even
    // get the same handle, starts as the first of the process does.
    api::ClearWarnings();
    api::ForgetErrorText();
    api::CloseBuild(std::move(busy));
    return KOLVANE_DONE;
}

int32_t KolvaneBuildSetFormat(uint32_t handle, uint16_t format) {
    return Gated(handle, [&]() -> i32 {
        settings::Process.ApiFormat =
            static_cast<settings::InterfaceFormat>(format & api::InterfaceFormatBits);
        settings::Process.DebugLogOn = HasAny(format, KOLVANE_FORMAT_DEBUG_LOG);
        return KOLVANE_DONE;
    });
}

int32_t KolvaneBuildSetOpen(uint32_t handle, OpenCallback callback) {
    return Gated(handle, [&]() -> i32 {
        util::HostFileSystem.Open = callback;
        return KOLVANE_DONE;
    });
}

int32_t KolvaneBuildSetDirWalk(uint32_t handle, DirWalkCallback callback) {
    return Gated(handle, [&]() -> i32 {
        util::HostFileSystem.DirWalk = callback;
        return KOLVANE_DONE;
    });
}

int32_t KolvaneBuildSetAttribGet(uint32_t handle, AttribCallback callback) {
    return Gated(handle, [&]() -> i32 {
        util::HostFileSystem.Attrib = callback;
        return KOLVANE_DONE;
    });
}

int32_t KolvaneBuildSetSwapFile(uint32_t handle, const FNCHAR* path) {
    return Gated(handle, [&]() -> i32 {
        if (!api::IsText(path)) {
            return KOLVANE_INVALID;
        }
        settings::Process.SwapFilePath = path;
        settings::Process.SwapFileGiven = true;
        return KOLVANE_DONE;
    });
}

int32_t KolvaneBuildSetMsiInfo(uint32_t handle, const FNCHAR* first, const FNCHAR* second,
                               const FNCHAR* third) {
    return Gated(handle, [&]() -> i32 { return api::SetMsiInfo(first, second, third); });
}

int32_t KolvaneBuildSetMemorySize(uint32_t handle, uint32_t sizeKb, uint32_t* previousKb) {
    return Gated(handle, [&]() -> i32 { return api::SetMemorySize(sizeKb, previousKb); });
}

int32_t KolvaneBuildSetPatchVersion(uint32_t level) {
    settings::RequestedPatchFormat = level;
    return KOLVANE_DONE;
}

int32_t KolvaneBuildSetDebugCallBack(DebugCallback callback) {
    util::DebugHook = callback;
    if (callback != nullptr) {
        callback(static_cast<u32>(util::DebugLevel::NOTICE), api::DebugGreeting);
    }
    return KOLVANE_DONE;
}

const FNCHAR* KolvaneBuildGetErrorString(uint32_t handle) {
    const api::BusyLock busy = api::PassGate(handle, api::Reentry::ALLOWED);
    return busy.owns_lock() ? api::ErrorText() : nullptr;
}

int32_t KolvaneBuildGetWarning(uint32_t handle, WarningRecord* record) {
    return Gated(handle, [&]() -> i32 {
        if (record == nullptr || record->Size < api::MinWarningRecordSize) {
            return KOLVANE_REFUSED;
        }
        return api::TakeWarning(*record);
    });
}
