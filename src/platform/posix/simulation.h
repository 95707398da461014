// The knobs of the imitated machine, for tests. The product has none of this.
#pragma once

#include <functional>

#include "platform/basics.h"

namespace kolvane::platform {

enum class Operation { ALLOCATE, OPEN, READ, WRITE, SEEK, RESIZE, CLOSE, MAP, LIST };

struct Simulation {
    u64 TotalPhysical = u64{8192} * MiB;
    u64 AvailablePhysical = u64{4096} * MiB;
    u32 MaxComponentLength = 255;
    bool HasWideFunctions = true;
    /// Attributes that the disk cannot hold (HIDDEN, SYSTEM), by the name of the entry.
    std::function<u8(FNStringView name)> ExtraAttributes;
    /// Asked before every operation that can fail; true makes it fail.
    std::function<bool(Operation)> Fails;
    /// The system's error that a failure made by Fails leaves; 0 for a general failure (for
    /// ALLOCATE: no memory).
    u32 FailsWith = 0;
};

/// Tests change it, and assign {} when they are done.
extern Simulation Machine;

/// Files, mappings, views and searches that are open now.
int OpenHandleCount();
/// Blocks from Allocate that have not been released.
int LiveBlockCount();

}  // namespace kolvane::platform
