// Large blocks: runs of locked frames that lie side by side and serve as ordinary memory.
#pragma once

#include "swapix/store.h"

namespace kolvane::swapix {

/// The frames of one large block, of at most 64 KiB.
struct SXFrameList {
    static constexpr u32 Capacity = 16;
    u16 Count = 0;
    u32 Frames[Capacity] = {};
    u32 Generation = 0;  ///< the start of the store that gave the frames
};

/// The longest run, in bytes, that can be found or made while looking for `want` bytes. It
/// acquires arenas of process memory while that helps.
u32 SXLargeProbe(u32 want);
/// Null when no run is long enough. Pages that objects keep locked can stand in the way.
u8* SXLargeAlloc(SXFrameList& list, u32 bytes);
void SXLargeFree(SXFrameList& list) noexcept;

}  // namespace kolvane::swapix
