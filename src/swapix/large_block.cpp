// Large blocks: a run of consecutive frames of one memory arena, claimed whole. Free frames of the
// run are taken where they lie; frames in use move their contents elsewhere first.
#include "swapix/large_block.h"
#include "swapix/store_internal.h"

namespace kolvane::swapix {

namespace {

constexpr u16 MemoryKind = static_cast<u16>(SXSource::MEMORY);

bool IsMemoryArena(u32 number) {
    const SXArena& arena = Arena(number);
    return HasAny(arena.Flags, ArenaBit::IN_USE) && arena.Kind == MemoryKind;
}

/// The longest stretch of free or movable frames of an arena, and where it starts.
u32 SXLargeRunLength(u32 arena, u32& start) {
    std::array<ArenaFrameEntry, FramesPerArena> states{};
    const u32 frames = Arena(arena).Frames;
    SXArenaFrameStates(arena, states);
    u32 best = 0;
    u32 length = 0;
    for (u32 index = 0; index < frames; ++index) {
        switch (states[index].State) {
            case ArenaFrameState::FREE:
            case ArenaFrameState::MOVABLE:
                if (++length > best) {
                    best = length;
                    start = index + 1 - length;
                }
                break;
            case ArenaFrameState::LOCKED:
                length = 0;
                break;
            default:
                SXInternalError(Module::LARGE, 602);
        }
    }
    return best;
}

void ScanArenas(u32& best, u32& bestArena) {
    for (u32 number = 1; number <= Store.ArenaCount; ++number) {
        if (!IsMemoryArena(number)) {
            continue;
        }
        u32 start = 0;
        if (const u32 length = SXLargeRunLength(number, start); length > best) {
            best = length;
            bestArena = number;
        }
    }
}

u8* SXLargeTake(u32 arena, u32 start, u32 frames, SXFrameList& list) {
    if (frames > SXFrameList::Capacity) {
        SXInternalError(Module::LARGE, 651);
    }
    std::array<ArenaFrameEntry, FramesPerArena> states{};
    SXArenaFrameStates(arena, states);
    for (u32 index = start; index < start + frames; ++index) {
        const SXFrame frame = states[index].Frame;
        ListRemove(
            states[index].State == ArenaFrameState::FREE ? Store.FreeMemory : Store.InUseMemory,
            frame);
    }
    for (u32 i = 0; i < frames; ++i) {
        const ArenaFrameEntry& entry = states[start + i];
        SXFrame claimed = entry.Frame;
        if (entry.State == ArenaFrameState::MOVABLE) {
            const SXFrame elsewhere = SXFrameAlloc(false);
            SXFrameExchange(entry.Frame, true, elsewhere, false);
            if (InMemory(entry.Frame)) {
                ListPushHead(Store.InUseMemory, entry.Frame);
            }
            claimed = elsewhere;
        }
        SetBits(Desc(claimed).State, FrameBit::IN_USE | FrameBit::LOCKED);
        list.Frames[i] = claimed;
    }
    list.Count = static_cast<u16>(frames);
    list.Generation = Generation;
    return Arena(arena).Base + std::size_t{start} * SXPageSize;
}

/// Takes the start of the remembered arena's longest run when it is long enough.
u8* TakeFromRemembered(SXFrameList& list, u32 frames) {
    const u32 arena = Store.RememberedArena;
    if (arena == 0 || !IsMemoryArena(arena)) {
        return nullptr;
    }
    u32 start = 0;
    if (SXLargeRunLength(arena, start) < frames) {
        return nullptr;
    }
    return SXLargeTake(arena, start, frames, list);
}

}  // namespace

u32 SXLargeProbe(u32 want) {
    const u32 need = want / SXPageSize;
    u32 best = 0;
    u32 bestArena = 0;
    ScanArenas(best, bestArena);
    while (best < need) {
        if (!SXArenaProbe(MemoryKind)) {
            break;
        }
        u32 bytes = 0;
        const u32 number = SXArenaAcquire(bytes, MemoryKind, MemoryKind);
        if (number == 0) {
            break;
        }
        if (Arena(number).Frames > best) {
            best = Arena(number).Frames;
            bestArena = number;
        }
    }
    if (best < need) {
        best = 0;
        bestArena = 0;
        ScanArenas(best, bestArena);
    }
    Store.RememberedArena = bestArena;
    return best * SXPageSize;
}

u8* SXLargeAlloc(SXFrameList& list, u32 bytes) {
    const u32 frames = RoundUp<u32>(bytes, SXPageSize) / SXPageSize;
    u8* block = TakeFromRemembered(list, frames);
    if (block == nullptr) {
        if (SXLargeProbe(bytes) >= bytes) {
            block = TakeFromRemembered(list, frames);
        }
    }
    Store.RememberedArena = 0;
    return block;
}

void SXLargeFree(SXFrameList& list) noexcept {
    if (list.Generation == Generation && Store.Started && !Store.Failed) {
        for (u32 i = 0; i < list.Count; ++i) {
            ClearBits(Desc(list.Frames[i]).State, FrameBit::IN_USE | FrameBit::LOCKED);
            ListPushHead(Store.FreeMemory, list.Frames[i]);
        }
    }
    list.Count = 0;
    list.Generation = 0;
}

}  // namespace kolvane::swapix
