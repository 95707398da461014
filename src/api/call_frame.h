// The gate that every export passes, and the frame in which the long ones run.
#pragma once

#include <functional>

#include "platform/basics.h"

namespace kolvane::api {

struct CallCallbacks {
    ProgressCallback Progress = nullptr;
    StatusCallback Status = nullptr;
    WarningCallback Warning = nullptr;
};

/// Runs a long export and returns its result. `accepts` checks the arguments and the interface
/// format, behind the gate and before anything is reset; `work` runs between BeginApiCall and
/// EndApiCall, and may end by the fatal exit.
i32 RunLongCall(u32 handle, const CallCallbacks& callbacks, const std::function<bool()>& accepts,
                const std::function<void()>& work);

/// Whether the host passed a text of at most `maxLength` characters.
bool IsText(const FNCHAR* text, std::size_t maxLength = MaxNameLength);
bool IsTextOrNull(const FNCHAR* text, std::size_t maxLength = MaxNameLength);

}  // namespace kolvane::api
