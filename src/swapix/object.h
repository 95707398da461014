// Objects: growing byte spaces made of pages, and spans that read across pages.
#pragma once

#include "swapix/store.h"

namespace kolvane::swapix {

struct SXHeap;

/// Owned by the caller, and not to be copied or moved while in use. Callers read Size, and may keep
/// a count of their own in the RecordCount of a byte object; the rest is the store's.
struct SXObject {
    u32 Size = 0;
    u32 RecordCount = 0;
};

/// Tells a record's length from its own bytes.
using SXRecordLengthFn = u16 (*)(const void* record);

struct SXRecordLayout {
    u16 FixedLength = 0;
    SXRecordLengthFn LengthFn = nullptr;  ///< in place of FixedLength
    u16 CacheBytes = 0;                   ///< 0 for no record cache
    SXHeap* Heap = nullptr;               ///< supplies the cache...
    u8* CacheBuffer = nullptr;            ///< ...unless the caller does, aligned to 8 bytes
    bool PagedIndex = false;              ///< gives variable-length records numbers
};

/// Both forget what the descriptor held: the first makes a byte object, the second a record object.
void SXObjectCreate(SXObject& object);
void SXObjectCreate(SXObject& object, const SXRecordLayout& layout);

/// Gives back every page. The object is empty and can be used again at once.
void SXObjectClear(SXObject& object) noexcept;
/// Clears the object and frees its cache. Harmless on one that was never created, or is closed.
void SXObjectClose(SXObject& object) noexcept;

/// Makes the page at `pageAddress`, a multiple of SXPageSize, the current one. The pointer dies at
/// the next operation on the object.
u8* SXPageGet(SXObject& object, SXAddress pageAddress);
void SXPageUnlock(SXObject& object);
/// Also releases the current index page, so that none of the object's frames is pinned.
void SXObjectUnlockAll(SXObject& object);

void SXRead(SXObject& object, void* destination, SXAddress address, u32 length);
void SXWrite(SXObject& object, const void* source, SXAddress address, u32 length);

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

/// A window that gives one pointer over up to SXPageSize bytes, whatever pages they lie in.
struct SXSpan {};

void SXSpanOpen(SXSpan& span, SXObject& object, MutableBytes buffer);
/// Cut at the object's end. Valid until the next operation on the span or its object.
MutableBytes SXSpanGet(SXSpan& span, SXAddress address, u32 length);
void SXSpanFlush(SXSpan& span);
void SXSpanClose(SXSpan& span);

}  // namespace kolvane::swapix
