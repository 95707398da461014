// Objects: growing byte spaces made of pages, and spans that read across pages.
//
// Page n of an object covers the addresses n * 4096 to n * 4096 + 4095. An object has at most one
// current page, locked in memory; a pointer into it lives until the next operation on the object
// that needs another page, until SXPageUnlock, and, unless the object keeps its page locked, until
// the end of the next SXRead or SXWrite. Pages that were never written hold unspecified bytes.
#pragma once

#include <algorithm>

#include "swapix/store.h"

namespace kolvane::swapix {

struct SXHeap;
struct SXRecordCache;

/// Tells a record's length from its own bytes.
using SXRecordLengthFn = u16 (*)(const void* record);

namespace ObjectFlag {
inline constexpr u32 RECORDS = 0x1;
inline constexpr u32 CACHE = 0x2;
inline constexpr u32 OWNS_CACHE = 0x4;
inline constexpr u32 VARIABLE = 0x8;
inline constexpr u32 INDEX = 0x10;
inline constexpr u32 PAGED_INDEX = 0x40;
inline constexpr u32 KEEP_INDEX_LOCKED = 0x80;
inline constexpr u32 KEEP_LOCKED = 0x400;
inline constexpr u32 PAGE_CHANGED = 0x2000;
}  // namespace ObjectFlag

/// The paged record index: entry n (from 1) lies in index page (n - 1) / 1024.
struct SXIndexState {
    u32 RunBase = 0;
    u32 PageCount = 0;
    u32 CurrentPage = 0;
    u32* Page = nullptr;  ///< the locked current index page, or null
    bool Changed = false;
};

/// Owned by the caller, and not to be copied or moved while in use. Callers read Size, and may keep
/// a count of their own in the RecordCount of a byte object; the rest is the store's.
struct SXObject {
    u32 Size = 0;
    u32 RecordCount = 0;

    SXAddress CurrentPageAddress = SXNone;
    u8* CurrentPage = nullptr;
    u32 CurrentPageNumber = 0;
    u32 PageCount = 0;
    u32 RunBase = 0;  ///< page-table index of page 0, 0 for none
    u32 Flags = 0;
    u16 FixedLength = 0;
    u16 EvenLength = 0;
    u16 RecordsPerPage = 0;
    SXRecordLengthFn LengthFn = nullptr;
    u32 CacheBytes = 0;
    SXRecordCache* Cache = nullptr;
    SXHeap* Heap = nullptr;
    SXIndexState Index;
    u32 Generation = 0;  ///< the start of the store that made it; 0 before creation
};

struct SXRecordLayout {
    u16 FixedLength = 0;
    SXRecordLengthFn LengthFn = nullptr;  ///< in place of FixedLength
    u16 CacheBytes = 0;                   ///< 0 for no record cache
    SXHeap* Heap = nullptr;               ///< supplies the cache...
    u8* CacheBuffer = nullptr;            ///< ...unless the caller does, aligned to 8 bytes
    bool PagedIndex = false;              ///< gives variable-length records numbers
    bool KeepIndexLocked = false;         ///< keeps the current index page locked between calls
    /// The longest record that a variable-length object may hold. The cache grows to hold three of
    /// them when CacheBytes is too small; fixed-length objects do this by themselves.
    u16 LongestRecord = 0;
};

/// Both forget what the descriptor held: the first makes a byte object, the second a record object.
void SXObjectCreate(SXObject& object);
void SXObjectCreate(SXObject& object, const SXRecordLayout& layout);

/// Empties the record cache, keeping the records.
void SXObjectReset(SXObject& object);
/// Gives back every page. The object is empty and can be used again at once.
void SXObjectClear(SXObject& object) noexcept;
/// Clears the object and frees its cache. Harmless on one that was never created, or is closed.
void SXObjectClose(SXObject& object) noexcept;

u8* SXPageGetSlow(SXObject& object, SXAddress pageAddress);

/// Makes the page at `pageAddress`, a multiple of SXPageSize, the current one. The pointer dies at
/// the next operation on the object.
inline u8* SXPageGet(SXObject& object, SXAddress pageAddress) {
    if (pageAddress == object.CurrentPageAddress) [[likely]] {
        return object.CurrentPage;
    }
    return SXPageGetSlow(object, pageAddress);
}

void SXPageUnlock(SXObject& object);

/// Asks the processor's cache for the bytes at `address` when their page is in memory, so that a
/// read of them soon after waits less. It locks, moves and changes nothing, so it may name any
/// address of the object, in the current page or not.
void SXPrefetch(const SXObject& object, SXAddress address);
/// Releases the current page and the current index page, so that both frames may move or be
/// evicted; a caller does this, or SXPageUnlock, before it takes a large block. The object stays
/// usable: the next access locks what it needs again.
void SXObjectUnlockAll(SXObject& object);

/// The bytes [address, address + length) when they lie inside the current page of an object that
/// keeps its page locked and has no record cache, else null. A copy of such bytes needs no cache
/// flush, no page change and no release, so that it is a plain copy that leaves the object as the
/// full copy would: a walk of small items through one page costs no store call.
inline u8* SXCurrentPageBytes(SXObject& object, SXAddress address, u32 length) {
    if (object.Cache != nullptr || object.CurrentPageAddress == SXNone ||
        !HasAny(object.Flags, ObjectFlag::KEEP_LOCKED)) {
        return nullptr;
    }
    const u32 offset = address - object.CurrentPageAddress;  // wraps above the page when before it
    return offset < SXPageSize && length <= SXPageSize - offset ? object.CurrentPage + offset
                                                                : nullptr;
}

/// The full copies: the record cache first, then page by page, then the release.
void SXReadPages(SXObject& object, void* destination, SXAddress address, u32 length);
void SXWritePages(SXObject& object, const void* source, SXAddress address, u32 length);

inline void SXRead(SXObject& object, void* destination, SXAddress address, u32 length) {
    if (const u8* bytes = SXCurrentPageBytes(object, address, length)) [[likely]] {
        std::memcpy(destination, bytes, length);
        return;
    }
    SXReadPages(object, destination, address, length);
}

inline void SXWrite(SXObject& object, const void* source, SXAddress address, u32 length) {
    if (u8* bytes = SXCurrentPageBytes(object, address, length)) [[likely]] {
        object.Size = std::max(object.Size, address + length);
        std::memcpy(bytes, source, length);
        SetBits(object.Flags, ObjectFlag::PAGE_CHANGED);
        return;
    }
    SXWritePages(object, source, address, length);
}

template <typename Value>
Value SXReadValue(SXObject& object, SXAddress address) {
    static_assert(std::is_trivially_copyable_v<Value>);
    Value value;
    SXRead(object, &value, address, sizeof value);
    return value;
}

template <typename Value>
void SXWriteValue(SXObject& object, SXAddress address, const Value& value) {
    static_assert(std::is_trivially_copyable_v<Value>);
    SXWrite(object, &value, address, sizeof value);
}

/// Writes at the end of a byte object and returns where.
template <typename Value>
SXAddress SXAppendValue(SXObject& object, const Value& value) {
    const SXAddress address = object.Size;
    SXWriteValue(object, address, value);
    return address;
}

namespace SpanFlag {
inline constexpr u32 CHANGED = 0x2;
inline constexpr u32 HOLDS = 0x4;
inline constexpr u32 KEPT_LOCKED = 0x8;
inline constexpr u32 OWN_FRAME = 0x10;
}  // namespace SpanFlag

/// A window that gives one pointer over up to SXPageSize bytes, whatever pages they lie in.
struct SXSpan {
    SXObject* Object = nullptr;
    u8* Buffer = nullptr;
    u32 Start = 0;  ///< the address of the bytes held
    u32 Capacity = 0;
    u32 Held = 0;
    u32 OwnFrame = 0;
    u32 Flags = 0;
};

/// Keeps the object's page locked until SXSpanClose.
void SXSpanOpen(SXSpan& span, SXObject& object, MutableBytes buffer);
/// Cut at the object's end. Valid until the next operation on the span or its object.
MutableBytes SXSpanGet(SXSpan& span, SXAddress address, u32 length);
/// The bytes of the last SXSpanGet were changed through its pointer.
void SXSpanSetDirty(SXSpan& span);
void SXSpanFlush(SXSpan& span);
void SXSpanClose(SXSpan& span);

}  // namespace kolvane::swapix
