// The page table: one array of frame handles, cut into runs that objects own.
//
// A run whose header lies at index h holds its size in entries (header included) at h, the in-use
// bit at h + 1 and the header index of the run physically before it at h + 2 (0 for the first);
// its usable entries start at h + 3, its base. A free run keeps the previous and next free runs at
// h + 3 and h + 4, so every run has at least five entries. Index 0 is never a header.
#include "swapix/store_internal.h"

namespace kolvane::swapix {

namespace {

constexpr u32 SizeField = 0;
constexpr u32 UseField = 1;
constexpr u32 BeforeField = 2;
constexpr u32 PreviousFreeField = 3;
constexpr u32 NextFreeField = 4;
constexpr u32 SplitMinimum = 5;  // a remainder shorter than this stays with the run
constexpr u32 TrimMinimum = 6;
constexpr u32 SlackPercent = 125;
constexpr u32 MaxSlack = 100;

u32& Field(u32 header, u32 field) {
    return TableEntry(header + field);
}

bool IsFree(u32 header) {
    return !HasAny(Field(header, UseField), RunInUse);
}

void PushFree(u32 header) {
    Field(header, PreviousFreeField) = 0;
    Field(header, NextFreeField) = Store.FreeRunHead;
    if (Store.FreeRunHead != 0) {
        Field(Store.FreeRunHead, PreviousFreeField) = header;
    }
    Store.FreeRunHead = header;
}

void UnlinkFree(u32 header) {
    const u32 previous = Field(header, PreviousFreeField);
    const u32 next = Field(header, NextFreeField);
    if (previous != 0) {
        Field(previous, NextFreeField) = next;
    } else {
        Store.FreeRunHead = next;
    }
    if (next != 0) {
        Field(next, PreviousFreeField) = previous;
    }
}

/// Tells the run after `header` (or the top) that `header` now stands before it.
void FixFollower(u32 header) {
    if (header != Store.TopRun) {
        Field(header + Field(header, SizeField), BeforeField) = header;
    }
}

/// Makes the run at `header` `size` entries long and frees the rest, unmerged.
void Split(u32 header, u32 size) {
    const u32 rest = header + size;
    Field(rest, SizeField) = Field(header, SizeField) - size;
    Field(rest, UseField) = 0;
    Field(rest, BeforeField) = header;
    Field(header, SizeField) = size;
    if (Store.TopRun == header) {
        Store.TopRun = rest;
    } else {
        FixFollower(rest);
    }
    PushFree(rest);
}

/// Adds the run after `header`, which is free, to it.
void Absorb(u32 header) {
    const u32 next = header + Field(header, SizeField);
    UnlinkFree(next);
    const bool top = next == Store.TopRun;
    Field(header, SizeField) += Field(next, SizeField);
    if (top) {
        Store.TopRun = header;
    } else {
        FixFollower(header);
    }
}

void SXChainAddBlock() {
    const u32 block = Store.TableBlockCount;
    if (block >= MaxTableBlocks) {
        SXInternalError(Module::CHAIN, 704);
    }
    SXFramePreferLowest();
    const SXFrame frame = SXFrameAlloc(true);
    Store.TableBlockFrames[block] = frame;
    Store.TableBlocks[block] = reinterpret_cast<u32*>(SXFrameLock(frame));
    ++Store.TableBlockCount;
    const u32 header = block == 0 ? 1 : block * EntriesPerTableBlock;
    Field(header, SizeField) = block == 0 ? EntriesPerTableBlock - 1 : EntriesPerTableBlock;
    Field(header, UseField) = RunInUse;
    Field(header, BeforeField) = Store.TopRunExists ? Store.TopRun : 0;
    Store.TopRun = header;
    Store.TopRunExists = true;
    SXChainFree(header);
}

void Take(u32 header, u32 entries) {
    UnlinkFree(header);
    Field(header, UseField) = RunInUse;
    if (Field(header, SizeField) >= entries + SplitMinimum) {
        Split(header, entries);
    }
}

constexpr u32 TargetSize(u32 count) {
    return std::min((count + 4) * SlackPercent / 100, count + RunHeaderEntries + MaxSlack);
}

}  // namespace

void ResetPageTable() {
    Store.FreeMemory = {};
    Store.InUseMemory = {};
    Store.FreeSwap = {};
    Store.Spare = {};
    Store.DescriptorDirectory = {};
    Store.DescriptorBlockFrames = {};
    Store.WaitingCount = 0;
    Store.DescriptorCount = 0;
    Store.TableBlocks = {};
    Store.TableBlockFrames = {};
    Store.TableBlockCount = 0;
    Store.FreeRunHead = 0;
    Store.TopRun = 0;
    Store.TopRunExists = false;
}

u32 SXChainAlloc(u32 entries) {
    for (u32 header = Store.FreeRunHead; header != 0; header = Field(header, NextFreeField)) {
        if (Field(header, SizeField) >= entries) {
            Take(header, entries);
            return header;
        }
    }
    while (!Store.TopRunExists || !IsFree(Store.TopRun) ||
           Field(Store.TopRun, SizeField) < entries) {
        SXChainAddBlock();
    }
    const u32 header = Store.TopRun;
    Take(header, entries);
    return header;
}

void SXChainFree(u32 header) {
    const u32 before = Field(header, BeforeField);
    if (before != 0 && IsFree(before)) {
        UnlinkFree(before);
        const bool top = header == Store.TopRun;
        Field(before, SizeField) += Field(header, SizeField);
        header = before;
        if (top) {
            Store.TopRun = header;
        } else {
            FixFollower(header);
        }
    }
    if (header != Store.TopRun && IsFree(header + Field(header, SizeField))) {
        Absorb(header);
    }
    Field(header, UseField) = 0;
    PushFree(header);
}

void SXChainResize(u32& base, u32 count) {
    const u32 target = TargetSize(count);
    if (base == 0) {
        if (count != 0) {
            base = SXChainAlloc(target) + RunHeaderEntries;
        }
        return;
    }
    u32 header = base - RunHeaderEntries;
    if (count == 0) {
        SXChainFree(header);
        base = 0;
        return;
    }
    const u32 needed = count + RunHeaderEntries;
    const u32 size = Field(header, SizeField);
    if (size < needed) {
        const u32 next = header + size;
        if (header != Store.TopRun && IsFree(next) && Field(next, SizeField) >= needed - size) {
            Absorb(header);
        } else {
            const u32 moved = SXChainAlloc(target);
            for (u32 i = RunHeaderEntries; i < size; ++i) {
                TableEntry(moved + i) = TableEntry(header + i);
            }
            SXChainFree(header);
            header = moved;
            base = moved + RunHeaderEntries;
        }
    }
    if (Field(header, SizeField) >= target + TrimMinimum) {
        Split(header, target);
    }
}

void SXChainSetPages(u32& base, u32 oldCount, u32 newCount) {
    if (newCount < oldCount) {
        for (u32 page = newCount; page < oldCount; ++page) {
            u32& entry = TableEntry(base + page);
            if (entry != 0) {
                SXFrameFree(entry);
                entry = 0;
            }
        }
        SXChainResize(base, newCount);
        return;
    }
    SXChainResize(base, newCount);
    for (u32 page = oldCount; page < newCount; ++page) {
        TableEntry(base + page) = SXFrameAlloc(true);
    }
}

}  // namespace kolvane::swapix
