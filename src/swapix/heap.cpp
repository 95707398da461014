// The store heap: free blocks in ascending size classes, segments added and given back on demand.
#include <new>

#include "swapix/heap.h"
#include "swapix/store_internal.h"

namespace kolvane::swapix {

namespace {

constexpr u32 BlockUnit = 16;
constexpr u32 BlockHeaderBytes = 8;
constexpr u32 MinimumBlock = 32;  // the header and both links
constexpr u32 MaxBlock = 65520;
constexpr u16 FreeBit = 0x1;
constexpr u32 PrimaryHeaderBytes = 16;
constexpr u32 ExtraHeaderBytes = 32;
constexpr u32 ExtraLinkOffset = 8;
constexpr u32 MaxSegmentBytes = 65536;
constexpr u32 DefaultGrowthStep = 65536;
constexpr u32 FrameListGrowthStep = 4096;

struct SegmentHeader {
    u16 HeaderBytes;
    u16 Usable;
    u16 LastBlock;
};

struct BlockHeader {
    u16 SizeAndFree;
    u16 PreviousSize;
    u32 Unused;
};

struct FreeLinks {
    u8* NextClass;
    u8* NextSame;
};

static_assert(sizeof(BlockHeader) == BlockHeaderBytes);
static_assert(BlockHeaderBytes + sizeof(FreeLinks) <= MinimumBlock);
static_assert(ExtraLinkOffset + sizeof(SXHeapSegmentLink) <= ExtraHeaderBytes);

SegmentHeader& Segment(u8* segment) {
    return *reinterpret_cast<SegmentHeader*>(segment);
}

SXHeapSegmentLink& StoredLink(u8* segment) {
    return *reinterpret_cast<SXHeapSegmentLink*>(segment + ExtraLinkOffset);
}

BlockHeader& Header(u8* block) {
    return *reinterpret_cast<BlockHeader*>(block);
}

FreeLinks& Links(u8* block) {
    return *reinterpret_cast<FreeLinks*>(block + BlockHeaderBytes);
}

u32 SizeOf(u8* block) {
    return Header(block).SizeAndFree & ~FreeBit;
}

bool IsFree(u8* block) {
    return HasAny(Header(block).SizeAndFree, FreeBit);
}

void SetSize(u8* block, u32 size, bool free) {
    Header(block).SizeAndFree = static_cast<u16>(size | (free ? FreeBit : 0));
}

u8* FirstBlock(u8* segment) {
    return segment + Segment(segment).HeaderBytes;
}

u8* SegmentEnd(u8* segment) {
    return FirstBlock(segment) + Segment(segment).Usable;
}

/// Tells the block after `block`, or the segment, the size of `block`.
void RecordFollowing(u8* segment, u8* block) {
    u8* next = block + SizeOf(block);
    if (next < SegmentEnd(segment)) {
        Header(next).PreviousSize = static_cast<u16>(SizeOf(block));
    } else {
        Segment(segment).LastBlock = static_cast<u16>(SizeOf(block));
    }
}

void InsertFree(SXHeap& heap, u8* block) {
    const u32 size = SizeOf(block);
    u8** place = &heap.FreeClasses;
    while (*place != nullptr && SizeOf(*place) < size) {
        place = &Links(*place).NextClass;
    }
    if (*place != nullptr && SizeOf(*place) == size) {
        Links(block).NextSame = Links(*place).NextSame;
        Links(block).NextClass = nullptr;
        Links(*place).NextSame = block;
        return;
    }
    Links(block).NextClass = *place;
    Links(block).NextSame = nullptr;
    *place = block;
}

void RemoveFree(SXHeap& heap, u8* block) {
    const u32 size = SizeOf(block);
    u8** place = &heap.FreeClasses;
    while (*place != nullptr && SizeOf(*place) != size) {
        place = &Links(*place).NextClass;
    }
    u8* head = *place;
    if (head == block) {
        u8* next = Links(block).NextSame;
        if (next != nullptr) {
            Links(next).NextClass = Links(block).NextClass;
            *place = next;
        } else {
            *place = Links(block).NextClass;
        }
        return;
    }
    for (u8* at = head; at != nullptr; at = Links(at).NextSame) {
        if (Links(at).NextSame == block) {
            Links(at).NextSame = Links(block).NextSame;
            return;
        }
    }
}

/// Takes a free block of at least `need` bytes off the lists, or null.
u8* TakeFitting(SXHeap& heap, u32 need) {
    u8** place = &heap.FreeClasses;
    while (*place != nullptr && SizeOf(*place) < need) {
        place = &Links(*place).NextClass;
    }
    u8* head = *place;
    if (head == nullptr) {
        return nullptr;
    }
    if (u8* second = Links(head).NextSame; second != nullptr) {
        Links(head).NextSame = Links(second).NextSame;
        return second;
    }
    *place = Links(head).NextClass;
    return head;
}

u8* FindSegment(SXHeap& heap, u8* block) {
    const auto holds = [block](u8* segment) {
        return block >= FirstBlock(segment) && block < SegmentEnd(segment);
    };
    if (heap.PrimarySegment != nullptr && holds(heap.PrimarySegment)) {
        return heap.PrimarySegment;
    }
    for (SXHeapSegmentLink link = heap.Segments; link.Kind != SegmentKind::NONE;
         link = StoredLink(link.Segment)) {
        if (holds(link.Segment)) {
            return link.Segment;
        }
    }
    return nullptr;
}

void Shrink(SXHeap& heap);

/// The memory for an extra segment of `target` bytes, as GrowHeap's step 3 finds it.
bool TakeSegmentMemory(SXHeap& heap, u32 size, u32& target, SXHeapSegmentLink& link) {
    bool probed = false;
    u32 available = 0;
    SXFrameList* frames = nullptr;
    for (;;) {
        const u32 room = heap.MaximumTotal > heap.Total ? heap.MaximumTotal - heap.Total : 0;
        if (room < target) {
            target = RoundDown<u32>(room, SXPageSize);
            if (target < size) {
                return false;
            }
        }
        if (target <= SXPageSize) {
            const SXFrame frame = SXFrameAlloc(true);
            link = {SXFrameLock(frame), SegmentKind::FRAME, frame, nullptr};
            return true;
        }
        if (!probed) {
            probed = true;
            available = std::min(SXLargeProbe(std::min(size, ArenaBytes)),
                                 std::min(RoundUp<u32>(target, SXPageSize), ArenaBytes));
        }
        if (available >= target) {
            if (frames == nullptr) {
                const u32 flags = heap.Flags;
                const u32 step = heap.GrowthStep;
                SetBits(heap.Flags, HeapFlag::NULL_ON_FAILURE);
                heap.GrowthStep = FrameListGrowthStep;
                void* block = SXHeapAlloc(heap, sizeof(SXFrameList));
                heap.Flags = flags | HeapFlag::USED;
                heap.GrowthStep = step;
                if (block == nullptr) {
                    return false;
                }
                frames = new (block) SXFrameList{};
                continue;
            }
            u8* memory = SXLargeAlloc(*frames, target);
            if (memory == nullptr) {
                SXHeapFree(heap, frames);
                return false;
            }
            link = {memory, SegmentKind::LARGE_BLOCK, 0, frames};
            return true;
        }
        if (available < size) {
            if (frames != nullptr) {
                SXHeapFree(heap, frames);
            }
            return false;
        }
        target = available;
    }
}

bool GrowHeap(SXHeap& heap, u32 need) {
    if (!HasAny(heap.Flags, HeapFlag::GROWS)) {
        return false;
    }
    const u32 size = RoundUp<u32>(need + ExtraHeaderBytes, SXPageSize);
    if (size > MaxSegmentBytes) {
        return false;
    }
    const u32 step = heap.GrowthStep != 0 ? heap.GrowthStep : DefaultGrowthStep;
    u32 target = RoundUp<u32>(size, step);
    SXHeapSegmentLink link;
    if (!TakeSegmentMemory(heap, size, target, link)) {
        return false;
    }
    SXHeapAddSegment(heap, link.Segment, target);
    StoredLink(link.Segment) = heap.Segments;
    heap.Segments = link;
    return true;
}

bool IsEmptySegment(u8* segment) {
    u8* first = FirstBlock(segment);
    return IsFree(first) && SizeOf(first) == Segment(segment).Usable;
}

void Shrink(SXHeap& heap) {
    std::array<SXFrameList*, 8> queued{};
    u32 queuedCount = 0;
    SXHeapSegmentLink* place = &heap.Segments;
    while (place->Kind != SegmentKind::NONE) {
        u8* segment = place->Segment;
        if (!IsEmptySegment(segment) || queuedCount == queued.size()) {
            place = &StoredLink(segment);
            continue;
        }
        const SXHeapSegmentLink dropped = *place;
        *place = StoredLink(segment);
        RemoveFree(heap, FirstBlock(segment));
        heap.Total -= Segment(segment).HeaderBytes + Segment(segment).Usable;
        if (dropped.Kind == SegmentKind::FRAME) {
            SXFrameRelease(dropped.Frame, true);
            SXFrameFree(dropped.Frame);
        } else {
            SXLargeFree(*dropped.Frames);
            queued[queuedCount++] = dropped.Frames;
        }
    }
    for (u32 i = 0; i < queuedCount; ++i) {
        SXHeapFree(heap, queued[i]);
    }
}

}  // namespace

void SXHeapAddSegment(SXHeap& heap, u8* area, u32 size) {
    const auto misalignment = reinterpret_cast<std::uintptr_t>(area) % BlockUnit;
    if (misalignment != 0) {
        area += BlockUnit - misalignment;
        size -= static_cast<u32>(BlockUnit - misalignment);
    }
    size = std::min(RoundDown<u32>(size, BlockUnit), MaxSegmentBytes);
    const bool primary = heap.PrimarySegment == nullptr;
    if (primary) {
        heap.PrimarySegment = area;
        heap.PrimarySize = size;
    }
    const u32 headerBytes = primary ? PrimaryHeaderBytes : ExtraHeaderBytes;
    const u32 usable = size - headerBytes;
    heap.Total += size;
    SegmentHeader& header = Segment(area);
    header.HeaderBytes = static_cast<u16>(headerBytes);
    header.Usable = static_cast<u16>(usable);
    header.LastBlock = static_cast<u16>(usable);
    u8* block = FirstBlock(area);
    SetSize(block, usable, true);
    Header(block).PreviousSize = 0;
    InsertFree(heap, block);
}

void* SXHeapAlloc(SXHeap& heap, u32 size) {
    SetBits(heap.Flags, HeapFlag::USED);
    const u64 need =
        std::max<u64>(RoundUp<u64>(u64{size} + BlockHeaderBytes, BlockUnit), MinimumBlock);
    u8* block = nullptr;
    if (need <= MaxBlock) {
        while ((block = TakeFitting(heap, static_cast<u32>(need))) == nullptr) {
            if (!GrowHeap(heap, static_cast<u32>(need))) {
                break;
            }
        }
    }
    if (block == nullptr) {
        if (HasAny(heap.Flags, HeapFlag::NULL_ON_FAILURE)) {
            return nullptr;
        }
        SXError(StoreError::HEAP_EXHAUSTED, StoreMessage::HEAP_EXHAUSTED, {});
    }
    const u32 blockSize = SizeOf(block);
    SetSize(block, blockSize, false);
    if (blockSize - need >= MinimumBlock) {
        u8* segment = FindSegment(heap, block);
        u8* rest = block + need;
        SetSize(block, static_cast<u32>(need), false);
        SetSize(rest, static_cast<u32>(blockSize - need), true);
        Header(rest).PreviousSize = static_cast<u16>(need);
        RecordFollowing(segment, rest);
        InsertFree(heap, rest);
    }
    return block + BlockHeaderBytes;
}

void SXHeapFree(SXHeap& heap, void* memory) {
    if (Store.Failed || memory == nullptr) {
        return;
    }
    if (!HasAny(heap.Flags, HeapFlag::FREE_LISTS)) {
        SXError(StoreError::HEAP_WITHOUT_FREE_LISTS, StoreMessage::HEAP_WITHOUT_FREE_LISTS, {});
    }
    u8* block = static_cast<u8*>(memory) - BlockHeaderBytes;
    u8* segment = FindSegment(heap, block);
    if (segment == nullptr) {
        SXError(StoreError::HEAP_FOREIGN_BLOCK, StoreMessage::HEAP_FOREIGN_BLOCK, {});
    }
    u32 size = SizeOf(block);
    if (const u16 before = Header(block).PreviousSize; before != 0 && IsFree(block - before)) {
        block -= before;
        RemoveFree(heap, block);
        size += SizeOf(block);
    }
    if (u8* next = block + size; next < SegmentEnd(segment) && IsFree(next)) {
        RemoveFree(heap, next);
        size += SizeOf(next);
    }
    SetSize(block, size, true);
    RecordFollowing(segment, block);
    InsertFree(heap, block);
    if (HasAny(heap.Flags, HeapFlag::SHRINKS) && segment != heap.PrimarySegment &&
        IsEmptySegment(segment)) {
        Shrink(heap);
    }
}

}  // namespace kolvane::swapix
