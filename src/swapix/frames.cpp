// Frames: their descriptors and lists, locking, eviction and the exchange of two locations.
#include "swapix/store_internal.h"

namespace kolvane::swapix {

namespace {

constexpr u16 MemoryKind = static_cast<u16>(SXSource::MEMORY);

struct Location {
    u16 ArenaNumber;
    u16 Index;
};

Location LocationOf(SXFrame frame) {
    const FrameDesc& desc = Desc(frame);
    return {desc.Arena, static_cast<u16>(desc.State & FrameBit::INDEX)};
}

bool IsMemory(Location at) {
    return Arena(at.ArenaNumber).Kind == MemoryKind;
}

u8* AddressOf(Location at) {
    return Arena(at.ArenaNumber).Base + std::size_t{at.Index} * SXPageSize;
}

void ReadSwap(Location at, u8* buffer) {
    const SXArena& arena = Arena(at.ArenaNumber);
    const SourceOperations* operations = Device(arena.Source).Operations;
    if (operations->Read == nullptr) {
        SXInternalError(Module::ARNUTL, 91);
    }
    operations->Read(arena.Handle, at.Index * SXPageSize, SXPageSize, buffer);
}

void WriteSwap(Location at, const u8* buffer) {
    const SXArena& arena = Arena(at.ArenaNumber);
    const SourceOperations* operations = Device(arena.Source).Operations;
    if (operations->Write == nullptr) {
        SXInternalError(Module::ARNUTL, 167);
    }
    operations->Write(arena.Handle, at.Index * SXPageSize, SXPageSize, buffer);
}

/// Copies a location's 4096 bytes into `buffer`, or from it.
void Load(Location at, u8* buffer) {
    if (IsMemory(at)) {
        std::memcpy(buffer, AddressOf(at), SXPageSize);
    } else {
        ReadSwap(at, buffer);
    }
}

void Store_(Location at, const u8* buffer) {
    if (IsMemory(at)) {
        std::memcpy(AddressOf(at), buffer, SXPageSize);
    } else {
        WriteSwap(at, buffer);
    }
}

void Transfer(Location from, Location to) {
    if (IsMemory(from)) {
        Store_(to, AddressOf(from));
    } else if (IsMemory(to)) {
        ReadSwap(from, AddressOf(to));
    } else {
        ReadSwap(from, ScratchPages[0].data());
        WriteSwap(to, ScratchPages[0].data());
    }
}

void SetLocation(SXFrame frame, Location at) {
    FrameDesc& desc = Desc(frame);
    desc.Arena = at.ArenaNumber;
    desc.State = static_cast<u16>((desc.State & ~FrameBit::INDEX) | at.Index);
    SXArena& arena = Arena(at.ArenaNumber);
    if (arena.Kind == MemoryKind) {
        arena.Owners[at.Index] = frame;
    }
}

/// Whether (arena, index) of `a` comes before that of `b`.
bool IsLower(SXFrame a, SXFrame b) {
    const Location la = LocationOf(a);
    const Location lb = LocationOf(b);
    return la.ArenaNumber != lb.ArenaNumber ? la.ArenaNumber < lb.ArenaNumber : la.Index < lb.Index;
}

}  // namespace

bool InMemory(SXFrame frame) {
    return IsMemory(LocationOf(frame));
}

u8* FrameAddress(SXFrame frame) {
    return AddressOf(LocationOf(frame));
}

SXFrame SXFrameAlloc(bool inUse) {
    for (u16 source = 0; source < SourcesTried; ++source) {
        if (Device(source).Kind != SourceKind::SOURCE) {
            continue;  // slot 1 is always empty
        }
        FrameList& free = source == MemoryKind ? Store.FreeMemory : Store.FreeSwap;
        if (free.Count == 0) {
            u32 bytes = 0;
            if (SXArenaAcquire(bytes, source, source) == 0) {
                continue;
            }
        }
        const SXFrame frame = free.Head;
        ListRemove(free, frame);
        if (inUse && source == MemoryKind) {
            ListPushHead(Store.InUseMemory, frame);
        }
        FrameDesc& desc = Desc(frame);
        desc.State =
            static_cast<u16>((desc.State & FrameBit::INDEX) | (inUse ? FrameBit::IN_USE : 0));
        return frame;
    }
    SXError(StoreError::NO_MEMORY_SOURCE, StoreMessage::NO_MEMORY_SOURCE, {});
}

SXFrame SXFrameGetMemory() {
    const SXFrame slot = SXFrameAlloc(false);
    if (InMemory(slot)) {
        return slot;
    }
    if (Store.InUseMemory.Count == 0) {
        SXError(StoreError::NOTHING_SWAPPABLE, StoreMessage::NOTHING_SWAPPABLE, {});
    }
    const SXFrame victim = Store.InUseMemory.Tail;
    ListRemove(Store.InUseMemory, victim);
    SXFrameExchange(slot, false, victim, true);
    ClearBits(Desc(victim).State, FrameBit::CHANGED);
    return slot;
}

u8* SXFrameLockSwapped(SXFrame frame) {
    const SXFrame memory = SXFrameGetMemory();
    SXFrameExchange(frame, true, memory, false);
    ListPushHead(Store.FreeSwap, memory);
    SetBits(Desc(frame).State, FrameBit::LOCKED | FrameBit::HOLDS_DATA);
    return FrameAddress(frame);
}

void SXFrameFree(SXFrame frame) {
    if (InMemory(frame)) {
        if (!HasAny(Desc(frame).State, FrameBit::LOCKED)) {
            ListRemove(Store.InUseMemory, frame);
        }
        ListPushHead(Store.FreeMemory, frame);
    } else {
        ListPushHead(Store.FreeSwap, frame);
    }
    ClearBits(Desc(frame).State, FrameBit::IN_USE | FrameBit::LOCKED);
}

void SXFrameExchange(SXFrame a, bool moveA, SXFrame b, bool moveB) {
    const Location atA = LocationOf(a);
    const Location atB = LocationOf(b);
    const bool carryA = moveA && HasAny(Desc(a).State, FrameBit::HOLDS_DATA);
    const bool carryB = moveB && HasAny(Desc(b).State, FrameBit::HOLDS_DATA);
    SetLocation(a, atB);
    SetLocation(b, atA);
    if (carryA && carryB) {
        Load(atA, ScratchPages[0].data());
        Load(atB, ScratchPages[1].data());
        Store_(atB, ScratchPages[0].data());
        Store_(atA, ScratchPages[1].data());
    } else if (carryA) {
        Transfer(atA, atB);
    } else if (carryB) {
        Transfer(atB, atA);
    }
}

void SXFramePreferLowest() {
    SXFrame lowest = 0;
    bool lowestInUse = false;
    for (SXFrame frame = Store.FreeMemory.Head; frame != 0; frame = Desc(frame).Next) {
        if (lowest == 0 || IsLower(frame, lowest)) {
            lowest = frame;
        }
    }
    for (SXFrame frame = Store.InUseMemory.Head; frame != 0; frame = Desc(frame).Next) {
        if (lowest == 0 || IsLower(frame, lowest)) {
            lowest = frame;
            lowestInUse = true;
        }
    }
    if (lowest == 0) {
        return;
    }
    if (lowestInUse && Store.FreeMemory.Count != 0) {
        SXFrameExchange(lowest, true, Store.FreeMemory.Head, false);
        return;
    }
    FrameList& list = lowestInUse ? Store.InUseMemory : Store.FreeMemory;
    ListRemove(list, lowest);
    ListPushHead(list, lowest);
}

}  // namespace kolvane::swapix
