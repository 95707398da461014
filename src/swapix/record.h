// Records: pieces of a record object that never cross a page and are never freed.
//
// A pointer to a record dies at the next fetch or allocation on the same object, and a change must
// be announced before that. The typed functions at the end keep both rules for you: they copy the
// record, or lend it to a function, which must not touch the same object.
//
// A record object may keep copies of recent records in a cache: slots of one size in a block of
// the object's cache bytes. A changed slot reaches its page when it is evicted or flushed; a slot
// that was changed without SXRecordSetDirty never does. The two most recent records are found
// without a search, which makes repeated fetches of one record cheap.
#pragma once

#include "swapix/object.h"

namespace kolvane::swapix {

namespace CacheSlotFlag {
inline constexpr u32 CHANGED = 0x2;
inline constexpr u32 REFERENCED = 0x4;
inline constexpr u32 IN_USE = 0x8;
}  // namespace CacheSlotFlag

struct SXCacheSlot {
    u32 Next = SXNone;      ///< towards the newest
    u32 Previous = SXNone;  ///< towards the oldest
    u32 Flags = 0;
};

/// The header of a cache block, followed by its slot descriptors, addresses and data.
struct SXRecordCache {
    u32 Total;
    u32 SlotSize;  ///< 0 until the first allocation lays the cache out
    u32 Capacity;
    u32 Used;        ///< slots handed out, numbered from 0
    u32 References;  ///< referenced slots since the last reordering
    u32 Oldest;      ///< the next to be evicted
    u32 Newest;
    u32 Free;
    u32 Recent1;
    u32 Recent2;
    SXAddress Recent1Address;
    SXAddress Recent2Address;
    SXCacheSlot* Slots;
    SXAddress* Addresses;
    u8* Data;
};
static_assert(sizeof(SXRecordCache) <= 80);

/// The new record counts as changed.
void* SXRecordAlloc(SXObject& object, u16 length, SXAddress& address);
void* SXRecordGetSlow(SXObject& object, SXAddress address);

/// `address` must be that of a record of the object. The most recent record costs two compares.
inline void* SXRecordGet(SXObject& object, SXAddress address) {
    if (SXRecordCache* cache = object.Cache) {
        if (address == cache->Recent1Address &&
            HasAny(cache->Slots[cache->Recent1].Flags, CacheSlotFlag::REFERENCED)) [[likely]] {
            return cache->Data + std::size_t{cache->Recent1} * cache->SlotSize;
        }
    } else if ((address & ~(SXPageSize - 1)) == object.CurrentPageAddress) {
        return object.CurrentPage + (address & (SXPageSize - 1));
    }
    return SXRecordGetSlow(object, address);
}

/// Announces a change to the record that was last fetched.
inline void SXRecordSetDirty(SXObject& object) {
    if (SXRecordCache* cache = object.Cache) {
        SetBits(cache->Slots[cache->Recent1].Flags, CacheSlotFlag::CHANGED);
    } else {
        SetBits(object.Flags, ObjectFlag::PAGE_CHANGED);
    }
}

/// Writes every changed slot back; mode 1 also forgets every slot, mode 0 keeps them.
void SXCacheFlush(SXObject& object, u32 mode);

/// The address of a record by its number, counted from 1.
SXAddress SXIndexGet(SXObject& object, u32 number);

template <typename Record>
SXAddress SXAppend(SXObject& object, const Record& record, u16 length = sizeof(Record)) {
    static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) <= sizeof(u32));
    SXAddress address = SXNone;
    std::memcpy(SXRecordAlloc(object, length, address), &record, length);
    return address;
}

/// For records that are stored whole.
template <typename Record>
Record SXLoad(SXObject& object, SXAddress address) {
    static_assert(std::is_trivially_copyable_v<Record>);
    Record record;
    std::memcpy(&record, SXRecordGet(object, address), sizeof record);
    return record;
}

/// Returns what `read(const Record&)` returns, by value.
template <typename Record, typename Read>
auto SXInspect(SXObject& object, SXAddress address, Read&& read) {
    return read(*static_cast<const Record*>(SXRecordGet(object, address)));
}

/// Lets `change(Record&)` change the record in place.
template <typename Record, typename Change>
void SXChange(SXObject& object, SXAddress address, Change&& change) {
    change(*static_cast<Record*>(SXRecordGet(object, address)));
    SXRecordSetDirty(object);
}

}  // namespace kolvane::swapix
