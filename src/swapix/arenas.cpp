// Arenas: runs of frames taken from a memory source, and the descriptors that name their frames.
#include <ctime>

#include "swapix/store_internal.h"

namespace kolvane::swapix {

namespace {

constexpr u16 MemoryKind = static_cast<u16>(SXSource::MEMORY);
constexpr u32 FirstBlockDescriptors = DescriptorsPerBlock - 1;  // handle 0 is never used

/// A new arena number, with its directory block in place.
u32 TakeArenaNumber() {
    if (Store.FreeArena != 0) {
        const u32 number = Store.FreeArena;
        Store.FreeArena = Arena(number).NextFree;
        return number;
    }
    const u32 number = Store.ArenaCount + 1;
    if (number >= MaxArenas) {
        SXInternalError(Module::ARNINF, 105);
    }
    const u32 block = number / ArenasPerBlock;
    if (Store.ArenaDirectory[block] == nullptr) {
        void* memory = platform::Allocate(sizeof(SXArena) * ArenasPerBlock);
        if (memory == nullptr) {
            SXError(StoreError::NO_CONTROL_MEMORY, StoreMessage::NO_CONTROL_MEMORY, {});
        }
        auto* arenas = static_cast<SXArena*>(memory);
        for (u32 i = 0; i < ArenasPerBlock; ++i) {
            new (&arenas[i]) SXArena{};
        }
        Store.ArenaDirectory[block] = arenas;
    }
    Store.ArenaCount = number;
    return number;
}

/// A descriptor that names no location yet.
SXFrame SXDescAlloc() {
    if (Store.Spare.Count == 0) {
        if (Store.DescriptorCount >= MaxDescriptors) {
            SXInternalError(Module::RAWPG, 2774);
        }
        if (Store.WaitingCount == MaxWaitingBlocks) {
            SXInternalError(Module::RAWPG, 2785);
        }
        void* memory = platform::Allocate(SXPageSize);
        if (memory == nullptr) {
            SXError(StoreError::NO_CONTROL_MEMORY, StoreMessage::NO_CONTROL_MEMORY, {});
        }
        std::memset(memory, 0, SXPageSize);
        const u32 block = (Store.DescriptorCount + 1) / DescriptorsPerBlock;
        Store.DescriptorDirectory[block] = static_cast<FrameDesc*>(memory);
        Store.WaitingBlocks[Store.WaitingCount++] = block;
        const u32 first = Store.DescriptorCount + 1;
        const u32 count = block == 0 ? FirstBlockDescriptors : DescriptorsPerBlock;
        Store.DescriptorCount += count;
        for (u32 handle = first + count; handle-- > first;) {
            Desc(handle).State = FrameBit::SPARE;
            ListPushHead(Store.Spare, handle);
        }
    }
    const SXFrame frame = Store.Spare.Head;
    ListRemove(Store.Spare, frame);
    ClearBits(Desc(frame).State, FrameBit::SPARE);
    return frame;
}

/// Moves the descriptor blocks that still lie on the heap into frames of the store.
void SXDescMigrate() {
    if (Store.Migrating) {
        return;  // the outer migration takes the blocks that this acquisition added
    }
    Store.Migrating = true;
    while (Store.WaitingCount != 0) {
        const u32 block = Store.WaitingBlocks[0];
        SXFramePreferLowest();
        const SXFrame frame = SXFrameGetMemory();
        ListPushHead(Store.InUseMemory, frame);
        SetBits(Desc(frame).State, FrameBit::IN_USE);
        u8* target = SXFrameLock(frame);
        FrameDesc* heapBlock = Store.DescriptorDirectory[block];
        std::memcpy(target, heapBlock, SXPageSize);
        Store.DescriptorDirectory[block] = reinterpret_cast<FrameDesc*>(target);
        Store.DescriptorBlockFrames[block] = frame;
        platform::Release(heapBlock);
        --Store.WaitingCount;
        for (u32 i = 0; i < Store.WaitingCount; ++i) {
            Store.WaitingBlocks[i] = Store.WaitingBlocks[i + 1];
        }
    }
    Store.Migrating = false;
}

/// Gives every location of a new arena a descriptor on the free list of its kind.
void DescribeArena(u32 number) {
    if (number > MaxArenas) {
        SXInternalError(Module::RAWPG, 2562);
    }
    const u32 frames = Arena(number).Frames;
    const bool memory = Arena(number).Kind == MemoryKind;
    for (u32 index = 0; index < frames; ++index) {
        const SXFrame frame = SXDescAlloc();
        FrameDesc& desc = Desc(frame);
        desc.Arena = static_cast<u16>(number);
        desc.State = static_cast<u16>(index);
        ListPushHead(memory ? Store.FreeMemory : Store.FreeSwap, frame);
        if (memory) {
            Arena(number).Owners[index] = frame;
        }
    }
}

/// Records an acquired region as a new arena; returns its number.
u32 RecordArena(u16 source, u32 frames, const SourceHandle& handle) {
    void* owners = nullptr;
    if (source == MemoryKind) {
        owners = platform::Allocate(sizeof(SXFrame) * frames);
        if (owners == nullptr) {
            SourceHandle copy = handle;
            Device(source).Operations->Release(copy, frames);
            SXError(StoreError::NO_CONTROL_MEMORY, StoreMessage::NO_CONTROL_MEMORY, {});
        }
        std::memset(owners, 0, sizeof(SXFrame) * frames);
    }
    const u32 number = TakeArenaNumber();
    SXArena& arena = Arena(number);
    arena = SXArena{};
    arena.Flags = ArenaBit::IN_USE;
    arena.Created = static_cast<u64>(std::time(nullptr));
    arena.Frames = frames;
    arena.Kind = static_cast<u8>(source);
    arena.Source = static_cast<u8>(source);
    arena.Base = source == MemoryKind ? static_cast<u8*>(handle.Block) : nullptr;
    arena.Owners = static_cast<SXFrame*>(owners);
    arena.Handle = handle;
    Store.Sources[source].Used += frames * SXPageSize;
    return number;
}

/// An arena of `bytes` (0: the source's own size), or for a probe only whether one could be had.
u32 SXArenaFromSource(bool create, u16 source, u32& bytes) {
    const SXDevice& device = Device(source);
    if (device.Kind != SourceKind::SOURCE) {
        SXInternalError(Module::ARENA, 464);
    }
    SourceState& state = Store.Sources[source];
    const bool explicitSize = bytes != 0;
    u32 size = explicitSize ? RoundUp<u32>(bytes, device.Granularity) : device.ArenaSize;
    if (u64{state.Used} + size > state.Limit) {
        if (explicitSize) {
            return 0;
        }
        size = state.Used < state.Limit ? RoundDown<u32>(state.Limit - state.Used, SXPageSize) : 0;
        if (size == 0) {
            state.Exhausted = true;
            return 0;
        }
    }
    u32 frames = size / SXPageSize;
    SourceHandle handle;
    if (!device.Operations->Acquire(frames, handle)) {
        if (explicitSize) {
            return 0;
        }
        u32 offered = 0;
        device.Operations->Query(offered);
        frames = std::min(RoundDown<u32>(offered, SXPageSize) / SXPageSize, frames);
        if (frames == 0 || !device.Operations->Acquire(frames, handle)) {
            state.Exhausted = true;
            return 0;
        }
    }
    bytes = frames * SXPageSize;
    if (!create) {
        device.Operations->Release(handle, frames);
        return 1;
    }
    return RecordArena(source, frames, handle);
}

}  // namespace

u32 SXArenaAcquire(u32& bytes, u16 first, u16 last) {
    for (u16 source = first; source <= last; ++source) {
        if (source >= SourcesTried) {
            SXInternalError(Module::RAWPG, 211);
        }
        if (Device(source).Kind != SourceKind::SOURCE || Store.Sources[source].Exhausted) {
            continue;
        }
        u32 wanted = bytes;
        const u32 number = SXArenaFromSource(true, source, wanted);
        if (number != 0) {
            bytes = wanted;
            DescribeArena(number);
            SXDescMigrate();
            return number;
        }
    }
    return 0;
}

bool SXArenaProbe(u16 source) {
    if (Device(source).Kind != SourceKind::SOURCE || Store.Sources[source].Exhausted) {
        return false;
    }
    u32 bytes = 0;
    return SXArenaFromSource(false, source, bytes) != 0;
}

void SXArenaFrameStates(u32 number, std::span<ArenaFrameEntry> table) {
    const SXArena& arena = Arena(number);
    for (u32 index = 0; index < arena.Frames && index < table.size(); ++index) {
        const SXFrame frame = arena.Owners[index];
        const u16 state = Desc(frame).State;
        table[index].Frame = frame;
        table[index].State = !HasAny(state, FrameBit::IN_USE)  ? ArenaFrameState::FREE
                             : HasAny(state, FrameBit::LOCKED) ? ArenaFrameState::LOCKED
                                                               : ArenaFrameState::MOVABLE;
    }
}

void SXArenaReleaseAll() {
    for (u32 number = 1; number <= Store.ArenaCount; ++number) {
        SXArena& arena = Arena(number);
        if (!HasAny(arena.Flags, ArenaBit::IN_USE)) {
            continue;
        }
        Device(arena.Source).Operations->Release(arena.Handle, arena.Frames);
        Store.Sources[arena.Source].Used -= arena.Frames * SXPageSize;
        platform::Release(arena.Owners);
        arena = SXArena{};
        arena.NextFree = Store.FreeArena;
        Store.FreeArena = number;
    }
    SXSwapDeleteAll();
    for (u32 block = 1; block < ArenaBlocks; ++block) {
        platform::Release(Store.ArenaDirectory[block]);
        Store.ArenaDirectory[block] = nullptr;
    }
    Store.ArenaCount = 0;
    Store.FreeArena = 0;
    Store.Sources = {};
    Store.TablesBuilt = false;
}

void ReleaseDirectories() {
    for (u32 i = 0; i < Store.WaitingCount; ++i) {
        platform::Release(Store.DescriptorDirectory[Store.WaitingBlocks[i]]);
    }
    Store.WaitingCount = 0;
    Store.DescriptorDirectory = {};
}

}  // namespace kolvane::swapix
