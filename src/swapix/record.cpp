// Record allocation and fetch, the record cache and record numbers.
#include "swapix/object_internal.h"
#include "swapix/store_internal.h"

namespace kolvane::swapix {

namespace {

constexpr u32 OffsetMask = SXPageSize - 1;
constexpr u32 MinimumSlack = 4;
constexpr u32 SlackDivisor = 8;
constexpr u32 SlotAlignment = 4;

u8* SlotData(SXRecordCache& cache, u32 slot) {
    return cache.Data + std::size_t{slot} * cache.SlotSize;
}

void Unlink(SXRecordCache& cache, u32 slot) {
    SXCacheSlot& s = cache.Slots[slot];
    if (s.Previous != SXNone) {
        cache.Slots[s.Previous].Next = s.Next;
    } else {
        cache.Oldest = s.Next;
    }
    if (s.Next != SXNone) {
        cache.Slots[s.Next].Previous = s.Previous;
    } else {
        cache.Newest = s.Previous;
    }
    s.Next = SXNone;
    s.Previous = SXNone;
}

void LinkNewest(SXRecordCache& cache, u32 slot) {
    SXCacheSlot& s = cache.Slots[slot];
    s.Next = SXNone;
    s.Previous = cache.Newest;
    if (cache.Newest != SXNone) {
        cache.Slots[cache.Newest].Next = slot;
    } else {
        cache.Oldest = slot;
    }
    cache.Newest = slot;
}

void LinkOldest(SXRecordCache& cache, u32 slot) {
    SXCacheSlot& s = cache.Slots[slot];
    s.Previous = SXNone;
    s.Next = cache.Oldest;
    if (cache.Oldest != SXNone) {
        cache.Slots[cache.Oldest].Previous = slot;
    } else {
        cache.Newest = slot;
    }
    cache.Oldest = slot;
}

void ForgetRecent(SXRecordCache& cache) {
    cache.Recent1 = cache.Recent2 = SXNone;
    cache.Recent1Address = cache.Recent2Address = SXNone;
}

void MakeRecent(SXRecordCache& cache, u32 slot, SXAddress address) {
    if (cache.Recent1 == slot) {
        return;
    }
    cache.Recent2 = cache.Recent1;
    cache.Recent2Address = cache.Recent1Address;
    cache.Recent1 = slot;
    cache.Recent1Address = address;
}

bool IsReferenced(const SXRecordCache& cache, u32 slot) {
    return HasAny(cache.Slots[slot].Flags, CacheSlotFlag::REFERENCED);
}

/// Gives the referenced slots another round before the oldest is evicted.
void Reorder(SXRecordCache& cache) {
    u32 firstMoved = SXNone;
    if (cache.References * 2 >= cache.Capacity) {
        // Many references: the unreferenced slots go to the eviction end.
        for (u32 slot = cache.Newest; slot != SXNone && slot != firstMoved;) {
            const u32 older = cache.Slots[slot].Previous;
            if (IsReferenced(cache, slot)) {
                ClearBits(cache.Slots[slot].Flags, CacheSlotFlag::REFERENCED);
            } else if (slot != cache.Oldest) {
                Unlink(cache, slot);
                LinkOldest(cache, slot);
                firstMoved = firstMoved == SXNone ? slot : firstMoved;
            }
            slot = older;
        }
    } else {
        // Few references: the referenced slots go to the newest end.
        for (u32 slot = cache.Oldest; slot != SXNone && slot != firstMoved;) {
            const u32 newer = cache.Slots[slot].Next;
            if (IsReferenced(cache, slot)) {
                ClearBits(cache.Slots[slot].Flags, CacheSlotFlag::REFERENCED);
                if (slot != cache.Newest) {
                    Unlink(cache, slot);
                    LinkNewest(cache, slot);
                    firstMoved = firstMoved == SXNone ? slot : firstMoved;
                }
            }
            slot = newer;
        }
    }
    cache.References = 0;
    ForgetRecent(cache);
}

void WriteBack(SXObject& object, SXRecordCache& cache, u32 slot) {
    const u8* data = SlotData(cache, slot);
    const u32 length =
        object.LengthFn != nullptr ? RoundUp<u32>(object.LengthFn(data), 2) : object.EvenLength;
    const SXAddress address = cache.Addresses[slot];
    const u32 offset = address & OffsetMask;
    const u32 bytes = std::min<u32>({length, cache.SlotSize, SXPageSize - offset});
    u8* page = SXPageGet(object, address - offset);
    std::memcpy(page + offset, data, bytes);
    SetBits(object.Flags, ObjectFlag::PAGE_CHANGED);
    ReleaseUnlessKept(object);
    ClearBits(cache.Slots[slot].Flags, CacheSlotFlag::CHANGED);
}

/// Makes the oldest slot ready for reuse and returns it; it stays linked.
u32 EvictOldest(SXObject& object, SXRecordCache& cache) {
    if (IsReferenced(cache, cache.Oldest)) {
        Reorder(cache);
    }
    const u32 victim = cache.Oldest;
    if (cache.Recent1 == victim) {
        cache.Recent1 = SXNone;
        cache.Recent1Address = SXNone;
    }
    if (cache.Recent2 == victim) {
        cache.Recent2 = SXNone;
        cache.Recent2Address = SXNone;
    }
    if (HasAny(cache.Slots[victim].Flags, CacheSlotFlag::CHANGED)) {
        WriteBack(object, cache, victim);
    }
    return victim;
}

u32 TakeSlot(SXObject& object, SXRecordCache& cache) {
    u32 slot = 0;
    if (cache.Used < cache.Capacity) {
        slot = cache.Used++;
        LinkNewest(cache, slot);
    } else {
        slot = EvictOldest(object, cache);
        Unlink(cache, slot);
        LinkNewest(cache, slot);
    }
    cache.Slots[slot].Flags = CacheSlotFlag::IN_USE | CacheSlotFlag::REFERENCED;
    ++cache.References;
    return slot;
}

/// Moves the last handed-out slot into `slot`, which is unlinked and free.
void MoveLastSlot(SXRecordCache& cache, u32 slot) {
    const u32 last = cache.Used - 1;
    SXCacheSlot moved = cache.Slots[last];
    cache.Slots[slot] = moved;
    if (moved.Previous != SXNone) {
        cache.Slots[moved.Previous].Next = slot;
    } else {
        cache.Oldest = slot;
    }
    if (moved.Next != SXNone) {
        cache.Slots[moved.Next].Previous = slot;
    } else {
        cache.Newest = slot;
    }
    cache.Addresses[slot] = cache.Addresses[last];
    std::memcpy(SlotData(cache, slot), SlotData(cache, last), cache.SlotSize);
    if (cache.Recent1 == last) {
        cache.Recent1 = slot;
    }
    if (cache.Recent2 == last) {
        cache.Recent2 = slot;
    }
}

/// Moves the addresses and data of the slots to where a layout of `capacity` slots of `size`
/// bytes puts them. Slots that move down go first, in order; slots that move up follow, from the
/// last, so that nothing is overwritten before it has moved.
void MoveSlots(SXRecordCache& cache, u32 capacity, u32 size) {
    u8* block = reinterpret_cast<u8*>(&cache);
    auto* addresses =
        reinterpret_cast<SXAddress*>(block + CacheHeaderBytes + capacity * sizeof(SXCacheSlot));
    u8* data = reinterpret_cast<u8*>(addresses + capacity);
    std::memmove(addresses, cache.Addresses, cache.Used * sizeof(SXAddress));
    const auto newPlace = [&](u32 slot) { return data + std::size_t{slot} * size; };
    u32 firstUp = 0;
    while (firstUp < cache.Used && newPlace(firstUp) < SlotData(cache, firstUp)) {
        std::memmove(newPlace(firstUp), SlotData(cache, firstUp), cache.SlotSize);
        ++firstUp;
    }
    for (u32 slot = cache.Used; slot-- > firstUp;) {
        std::memmove(newPlace(slot), SlotData(cache, slot), cache.SlotSize);
    }
    cache.Addresses = addresses;
    cache.Data = data;
}

/// Makes the slots hold a record of `even` bytes.
void LayOut(SXObject& object, SXRecordCache& cache, u32 even) {
    if (cache.SlotSize != 0 && even <= cache.SlotSize) {
        return;
    }
    const bool variable = object.LengthFn != nullptr;
    const u32 slack = variable ? std::max(MinimumSlack, cache.SlotSize / SlackDivisor) : 0;
    const u32 size = RoundUp<u32>(even + slack, SlotAlignment);
    const u32 capacity = (cache.Total - CacheHeaderBytes) / (size + CacheSlotOverhead);
    if (capacity < MinimumCacheSlots) {
        SXError(StoreError::CACHE_TOO_SMALL, StoreMessage::CACHE_TOO_SMALL, {});
    }
    u8* block = reinterpret_cast<u8*>(&cache);
    if (cache.SlotSize == 0) {
        cache.Used = 0;
        cache.References = 0;
        cache.Oldest = cache.Newest = cache.Free = SXNone;
        ForgetRecent(cache);
        cache.Slots = reinterpret_cast<SXCacheSlot*>(block + CacheHeaderBytes);
        cache.Addresses = reinterpret_cast<SXAddress*>(cache.Slots + capacity);
        cache.Data = reinterpret_cast<u8*>(cache.Addresses + capacity);
    } else {
        while (cache.Used > capacity) {
            const u32 slot = EvictOldest(object, cache);
            Unlink(cache, slot);
            if (slot != cache.Used - 1) {
                MoveLastSlot(cache, slot);
            }
            --cache.Used;
        }
        MoveSlots(cache, capacity, size);
    }
    cache.Capacity = capacity;
    cache.SlotSize = size;
}

}  // namespace

void ResetCache(SXRecordCache& cache, u32 totalBytes) {
    cache = SXRecordCache{};
    cache.Total = totalBytes;
    cache.Oldest = cache.Newest = cache.Free = SXNone;
    ForgetRecent(cache);
}

void* SXRecordAlloc(SXObject& object, u16 length, SXAddress& address) {
    const u32 even = RoundUp<u32>(length, 2);
    address = object.Size;
    if ((address & OffsetMask) + even > SXPageSize) {
        address = RoundUp<u32>(address, SXPageSize);
    }
    object.Size = address + even;
    ++object.RecordCount;
    if (HasAny(object.Flags, ObjectFlag::PAGED_INDEX)) {
        *SXIndexEntry(object, object.RecordCount, true) = address;
        ReleaseIndexUnlessKept(object);
    }
    if (SXRecordCache* cache = object.Cache) {
        LayOut(object, *cache, even);
        const u32 slot = TakeSlot(object, *cache);
        MakeRecent(*cache, slot, address);
        SetBits(cache->Slots[slot].Flags, CacheSlotFlag::CHANGED);
        cache->Addresses[slot] = address;
        return SlotData(*cache, slot);
    }
    u8* page = SXPageGet(object, address & ~OffsetMask);
    SetBits(object.Flags, ObjectFlag::PAGE_CHANGED);
    return page + (address & OffsetMask);
}

void* SXRecordGetSlow(SXObject& object, SXAddress address) {
    SXRecordCache* cache = object.Cache;
    if (cache == nullptr) {
        return SXPageGet(object, address & ~OffsetMask) + (address & OffsetMask);
    }
    u32 slot = SXNone;
    if (address == cache->Recent1Address) {
        slot = cache->Recent1;
    } else if (address == cache->Recent2Address) {
        slot = cache->Recent2;
    } else {
        for (u32 i = 0; i < cache->Used; ++i) {
            if (cache->Addresses[i] == address) {
                slot = i;
                break;
            }
        }
    }
    if (slot != SXNone) {
        MakeRecent(*cache, slot, address);
        if (!IsReferenced(*cache, slot)) {
            SetBits(cache->Slots[slot].Flags, CacheSlotFlag::REFERENCED);
            ++cache->References;
        }
        return SlotData(*cache, slot);
    }
    if (cache->SlotSize == 0) {
        LayOut(object, *cache, object.LengthFn != nullptr ? 2 : object.EvenLength);
    }
    slot = TakeSlot(object, *cache);
    MakeRecent(*cache, slot, address);
    const u32 offset = address & OffsetMask;
    const u32 toSize = address < object.Size ? object.Size - address : 0;
    const u32 bytes = std::min<u32>({cache->SlotSize, SXPageSize - offset, toSize});
    const u8* page = SXPageGet(object, address - offset);
    std::memcpy(SlotData(*cache, slot), page + offset, bytes);
    ReleaseUnlessKept(object);
    cache->Addresses[slot] = address;
    ClearBits(cache->Slots[slot].Flags, CacheSlotFlag::CHANGED);
    return SlotData(*cache, slot);
}

void SXCacheFlush(SXObject& object, u32 mode) {
    SXRecordCache* cache = object.Cache;
    if (cache == nullptr || cache->SlotSize == 0) {
        return;
    }
    for (u32 slot = 0; slot < cache->Used; ++slot) {
        const u32 flags = cache->Slots[slot].Flags;
        if (HasAny(flags, CacheSlotFlag::IN_USE) && HasAny(flags, CacheSlotFlag::CHANGED)) {
            WriteBack(object, *cache, slot);
        }
    }
    if (mode == 1) {
        cache->Used = 0;
        cache->References = 0;
        cache->Oldest = cache->Newest = cache->Free = SXNone;
        ForgetRecent(*cache);
    }
}

SXAddress SXIndexGet(SXObject& object, u32 number) {
    if (HasAny(object.Flags, ObjectFlag::VARIABLE)) {
        if (number == 0 || number > object.RecordCount ||
            !HasAny(object.Flags, ObjectFlag::PAGED_INDEX)) {
            SXError(StoreError::RECORD_NUMBER, StoreMessage::RECORD_NUMBER, {});
        }
        const SXAddress address = *SXIndexEntry(object, number, false);
        ReleaseIndexUnlessKept(object);
        return address;
    }
    const u32 before = number - 1;
    return before / object.RecordsPerPage * SXPageSize +
           before % object.RecordsPerPage * object.EvenLength;
}

}  // namespace kolvane::swapix
