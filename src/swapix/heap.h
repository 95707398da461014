// The store heap: small blocks of any size carved from segments of store memory.
//
// A segment starts with a header {u16 header size, u16 usable bytes, u16 size of its last block};
// an extra segment's header also holds the link to the segment made before it. Blocks follow,
// each with an 8-byte header {u16 size (a multiple of 16, bit 0 set while free), u16 size of the
// block before it (0 for the first), u32 unused}, so that the caller's bytes are aligned to 8. A
// free block keeps two links after its header: the next size class, and the next free block of
// its own size. The classes are kept in ascending order of size.
#pragma once

#include "swapix/large_block.h"

namespace kolvane::swapix {

namespace HeapFlag {
inline constexpr u32 GROWS = 0x1;            ///< adds extra segments when it runs out
inline constexpr u32 SHRINKS = 0x2;          ///< gives extra segments back once they are empty
inline constexpr u32 NULL_ON_FAILURE = 0x4;  ///< else a failed allocation is a store error
inline constexpr u32 FREE_LISTS = 0x8;       ///< the only form that is built
inline constexpr u32 USED = 0x10;
}  // namespace HeapFlag

enum class SegmentKind : u32 { NONE, FRAME, LARGE_BLOCK = 3 };

struct SXHeapSegmentLink {
    u8* Segment = nullptr;
    SegmentKind Kind = SegmentKind::NONE;
    u32 Frame = 0;                  ///< FRAME
    SXFrameList* Frames = nullptr;  ///< LARGE_BLOCK: a block of this heap
};

/// Owned by the caller, who sets the limits and flags and then adds the first segment.
struct SXHeap {
    u8* PrimarySegment = nullptr;
    u32 PrimarySize = 0;
    u32 MaximumTotal = 0;  ///< for all segments together
    u32 Total = 0;
    u16 CellSize = 0;  ///< 0: blocks of any size, the only form that is built
    u16 CellStride = 0;
    u32 Flags = 0;
    u32 GrowthStep = 0;          ///< extra segments come in multiples of it; 0 means 65536
    SXHeapSegmentLink Segments;  ///< the newest extra segment
    u8* FreeClasses = nullptr;   ///< the free block that heads the smallest size class
};

/// The first segment added is the primary one, which the heap never gives back. The area is
/// aligned to 16 bytes first.
void SXHeapAddSegment(SXHeap& heap, u8* area, u32 size);
/// Null only with NULL_ON_FAILURE.
void* SXHeapAlloc(SXHeap& heap, u32 size);
void SXHeapFree(SXHeap& heap, void* memory);

}  // namespace kolvane::swapix
