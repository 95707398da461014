// Objects: creation, the current page, clearing, and copies across pages.
#include "swapix/heap.h"
#include "swapix/object_internal.h"
#include "swapix/record.h"
#include "swapix/store_internal.h"

namespace kolvane::swapix {

namespace {

constexpr u32 OffsetMask = SXPageSize - 1;
constexpr u32 PageMask = ~OffsetMask;

bool IsLive(const SXObject& object) {
    return object.Generation != 0 && object.Generation == Generation && Store.Started &&
           !Store.Failed;
}

void ReleaseIndexPage(SXObject& object) {
    SXIndexState& index = object.Index;
    if (index.Page == nullptr) {
        return;
    }
    SXFrameRelease(TableEntry(index.RunBase + index.CurrentPage), index.Changed);
    index.Page = nullptr;
    index.Changed = false;
}

void FreeRun(u32& base, u32& count) {
    for (u32 page = 0; page < count; ++page) {
        if (const SXFrame frame = TableEntry(base + page); frame != 0) {
            SXFrameFree(frame);
        }
    }
    if (base != 0) {
        SXChainFree(base - RunHeaderEntries);
    }
    base = 0;
    count = 0;
}

/// The size of a cache that holds three records of `longest` bytes, in the worst slot growth.
u32 CacheBytesFor(u16 longest, bool variable) {
    const u32 even = RoundUp<u32>(longest, 2);
    const u32 slack = variable ? std::max<u32>(4, even / 8) : 0;
    const u32 slot = RoundUp<u32>(even + slack, 4);
    return CacheHeaderBytes + MinimumCacheSlots * (slot + CacheSlotOverhead);
}

}  // namespace

void SXObjectCreate(SXObject& object) {
    object = SXObject{};
    object.Generation = Generation;
    SetBits(object.Flags, ObjectFlag::KEEP_LOCKED, SXHooks.SXKeepLockedDefault);
}

void SXObjectCreate(SXObject& object, const SXRecordLayout& layout) {
    SXObjectCreate(object);
    SetBits(object.Flags, ObjectFlag::RECORDS);
    if (layout.LengthFn != nullptr) {
        SetBits(object.Flags, ObjectFlag::VARIABLE);
        object.LengthFn = layout.LengthFn;
    } else {
        object.FixedLength = layout.FixedLength;
        object.EvenLength = RoundUp<u16>(layout.FixedLength, 2);
        object.RecordsPerPage = static_cast<u16>(SXPageSize / object.EvenLength);
    }
    if (layout.PagedIndex) {
        SetBits(object.Flags, ObjectFlag::INDEX | ObjectFlag::PAGED_INDEX);
        SetBits(object.Flags, ObjectFlag::KEEP_INDEX_LOCKED, layout.KeepIndexLocked);
    }
    if (layout.CacheBytes == 0) {
        return;
    }
    u32 bytes = layout.CacheBytes;
    const u16 longest = layout.LengthFn != nullptr ? layout.LongestRecord : layout.FixedLength;
    if (layout.CacheBuffer == nullptr && longest != 0) {
        bytes = std::max(bytes, CacheBytesFor(longest, layout.LengthFn != nullptr));
    }
    SetBits(object.Flags, ObjectFlag::CACHE);
    object.CacheBytes = bytes;
    object.Heap = layout.Heap;
    void* block = layout.CacheBuffer;
    if (block == nullptr) {
        block =
            layout.Heap != nullptr ? SXHeapAlloc(*layout.Heap, bytes) : AllocateControlBlock(bytes);
        if (block == nullptr) {
            SXError(StoreError::HEAP_EXHAUSTED, StoreMessage::HEAP_EXHAUSTED, {});
        }
        SetBits(object.Flags, ObjectFlag::OWNS_CACHE);
    }
    object.Cache = static_cast<SXRecordCache*>(block);
    SXObjectReset(object);
}

void SXObjectReset(SXObject& object) {
    if (object.Cache != nullptr) {
        ResetCache(*object.Cache, object.CacheBytes);
    }
}

void SXObjectClear(SXObject& object) noexcept {
    if (!IsLive(object)) {
        return;
    }
    SXPageUnlock(object);
    FreeRun(object.RunBase, object.PageCount);
    ReleaseIndexPage(object);
    FreeRun(object.Index.RunBase, object.Index.PageCount);
    object.Size = 0;
    object.RecordCount = 0;
    object.CurrentPageAddress = SXNone;
    object.CurrentPageNumber = 0;
    ClearBits(object.Flags, ObjectFlag::PAGE_CHANGED);
    SXObjectReset(object);
}

void SXObjectClose(SXObject& object) noexcept {
    if (IsLive(object)) {
        if (object.PageCount != 0 || object.Index.PageCount != 0) {
            SXObjectClear(object);
        }
        if (HasAny(object.Flags, ObjectFlag::OWNS_CACHE)) {
            if (object.Heap != nullptr) {
                SXHeapFree(*object.Heap, object.Cache);
            } else {
                ReleaseControlBlock(object.Cache);
            }
        }
    }
    object = SXObject{};
}

u8* SXPageGetSlow(SXObject& object, SXAddress pageAddress) {
    SXPageUnlock(object);
    const u32 page = pageAddress / SXPageSize;
    if (page >= object.PageCount) {
        SXChainSetPages(object.RunBase, object.PageCount, page + 1);
        object.PageCount = page + 1;
    }
    object.CurrentPage = SXFrameLock(TableEntry(object.RunBase + page));
    object.CurrentPageAddress = pageAddress;
    object.CurrentPageNumber = page;
    ClearBits(object.Flags, ObjectFlag::PAGE_CHANGED);
    return object.CurrentPage;
}

void SXPrefetch(const SXObject& object, SXAddress address) {
    const u32 page = address / SXPageSize;
    if (object.RunBase == 0 || page >= object.PageCount) {
        return;
    }
    const SXFrame frame = TableEntry(object.RunBase + page);
    if (frame == 0) {
        return;
    }
    const FrameDesc& desc = Desc(frame);
    const SXArena& arena = Arena(desc.Arena);
    if (arena.Kind != static_cast<u8>(SXSource::MEMORY)) {
        return;
    }
    const std::size_t index = desc.State & FrameBit::INDEX;
    PrefetchLine(arena.Base + index * SXPageSize + address % SXPageSize);
}

void SXPageUnlock(SXObject& object) {
    if (object.CurrentPageAddress == SXNone) {
        return;
    }
    SXFrameRelease(TableEntry(object.RunBase + object.CurrentPageNumber),
                   HasAny(object.Flags, ObjectFlag::PAGE_CHANGED));
    ClearBits(object.Flags, ObjectFlag::PAGE_CHANGED);
    object.CurrentPageAddress = SXNone;
    object.CurrentPage = nullptr;
}

void SXObjectUnlockAll(SXObject& object) {
    SXPageUnlock(object);
    ReleaseIndexPage(object);
}

void ReleaseUnlessKept(SXObject& object) {
    if (!HasAny(object.Flags, ObjectFlag::KEEP_LOCKED)) {
        SXPageUnlock(object);
    }
}

void ReleaseIndexUnlessKept(SXObject& object) {
    if (!HasAny(object.Flags, ObjectFlag::KEEP_INDEX_LOCKED)) {
        ReleaseIndexPage(object);
    }
}

u32* SXIndexEntry(SXObject& object, u32 number, bool mark) {
    SXIndexState& index = object.Index;
    const u32 page = (number - 1) / IndexEntriesPerPage;
    if (index.Page == nullptr || index.CurrentPage != page) {
        ReleaseIndexPage(object);
        if (index.PageCount < page + 1) {
            SXChainSetPages(index.RunBase, index.PageCount, page + 1);
            index.PageCount = page + 1;
        }
        index.Page = reinterpret_cast<u32*>(SXFrameLock(TableEntry(index.RunBase + page)));
        index.CurrentPage = page;
    }
    index.Changed = index.Changed || mark;
    return &index.Page[(number - 1) % IndexEntriesPerPage];
}

void CopyPages(SXObject& object, u8* bytes, SXAddress address, u32 length, bool write) {
    u64 at = address;
    u64 end = at + length;
    while (at < end) {
        const u64 current = object.CurrentPageAddress;
        if (current != SXNone && at >= current && at < current + SXPageSize) {
            const u64 piece = std::min(end, current + SXPageSize) - at;
            u8* page = object.CurrentPage + (at - current);
            u8* mine = bytes + (at - address);
            write ? std::memcpy(page, mine, piece) : std::memcpy(mine, page, piece);
            if (write) {
                SetBits(object.Flags, ObjectFlag::PAGE_CHANGED);
            }
            at += piece;
        } else if (current != SXNone && at < current && end > current &&
                   end <= current + SXPageSize) {
            const u64 piece = end - current;
            u8* mine = bytes + (current - address);
            write ? std::memcpy(object.CurrentPage, mine, piece)
                  : std::memcpy(mine, object.CurrentPage, piece);
            if (write) {
                SetBits(object.Flags, ObjectFlag::PAGE_CHANGED);
            }
            end = current;
        } else {
            SXPageGet(object, static_cast<SXAddress>(at) & PageMask);
        }
    }
}

void SXReadPages(SXObject& object, void* destination, SXAddress address, u32 length) {
    if (object.Cache != nullptr) {
        SXCacheFlush(object, 0);
    }
    CopyPages(object, static_cast<u8*>(destination), address, length, false);
    ReleaseUnlessKept(object);
}

void SXWritePages(SXObject& object, const void* source, SXAddress address, u32 length) {
    if (object.Cache != nullptr) {
        SXCacheFlush(object, 1);
    }
    object.Size = std::max(object.Size, address + length);
    CopyPages(object, static_cast<u8*>(const_cast<void*>(source)), address, length, true);
    ReleaseUnlessKept(object);
}

}  // namespace kolvane::swapix
