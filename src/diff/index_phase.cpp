// Phase 1: the old side is indexed window by window, and for each window the whole new side is
// scanned backward, block by block, keeping the best match of every block in the block map.
#include <algorithm>
#include <cstdint>

#include "diff/engine.h"
#include "platform/platform.h"
#include "util/messages.h"
#include "util/progress.h"

namespace kolvane::diff {

namespace {

using settings::NEW;
using settings::OLD;

constexpr u32 MinWindowLeft = 16;
constexpr u32 KeyBytes = 8;
constexpr u32 ValueBytes = 4;
constexpr u32 ProgressKeys = 8000;
constexpr u64 MinMemory = 4 * MiB;
constexpr u64 ReservedMemory = 8 * MiB;
constexpr u64 IndexOverhead = 16 * MiB;
/// Keeps 8 times the budget within 32 bits, as the sizing formulas want.
constexpr u64 MaxBudget = 0x1FFFFFFF;
constexpr u32 OldSideSlack = 64 * KiB;
constexpr u32 SmallestIndex = 4096;
constexpr u32 SmallestReach = 16;

struct Sizing {
    u64 Cap = 0;
    u32 Reach = 0;  ///< D: half of the old bytes that one window indexes
    u32 IndexBytes = 0;
};

u64 KeysForBytes(u64 bytes, u32 keyStep) {
    return keyStep * std::max((bytes - IndexNodeBytes) / IndexCellBytes + 1, 7 * bytes / 128);
}

Sizing SizeIndex(const Engine& engine) {
    const u64 granularity = MappingGranularity();
    const u64 memoryKb = engine.Settings.MemorySizeKb;
    u64 cap = 0;
    u64 budget = 0;
    if (memoryKb == 0) {
        const platform::MemoryStatus status = platform::QueryMemory();
        cap = std::max<i64>(MinMemory, static_cast<i64>(status.TotalPhysical - ReservedMemory));
        budget = std::min(status.TotalPhysical / 4 * 3, status.AvailablePageFile / 4 * 3);
    } else {
        cap = std::max<i64>(MinMemory,
                            static_cast<i64>(memoryKb * KiB) - static_cast<i64>(ReservedMemory));
        budget = memoryKb * 768;
    }
    budget = std::min(std::max(budget, MinMemory), MaxBudget);
    u64 bytes = (8 * budget - IndexOverhead) / (engine.KeyStep + 8);
    bytes -= bytes % granularity;
    u64 reach = KeysForBytes(bytes, engine.KeyStep);
    const FileSet& old = engine.Sets[OLD];
    for (const MappedFile& file : old.Files) {
        // Windows of about equal size, rather than a full one and a short rest.
        const u64 size = file.FileSize;
        const u64 half = std::max<u64>(reach / 2, 1);
        const u64 pieces = std::max<u64>((size / half + 1) / 2, 1);
        if (size / pieces >= reach) {
            reach = size / pieces;
        }
    }
    reach = std::min<u64>(reach, u64{old.TotalSize} + OldSideSlack);
    const u64 keys = reach / engine.KeyStep;
    u64 index = std::max((keys + 7) * IndexCellBytes, 128 * keys / 7);
    index = (index + granularity - 1) / granularity * granularity;
    return {cap, static_cast<u32>(reach), static_cast<u32>(index)};
}

/// Takes the index block, aligned within the memory that it returns; a smaller one means a
/// shorter reach.
void* AllocateIndex(Engine& engine, Sizing& sizing) {
    for (;;) {
        void* memory = platform::Allocate(u64{sizing.IndexBytes} + IndexBlockAlignment);
        if (memory != nullptr) {
            const auto address = reinterpret_cast<std::uintptr_t>(memory);
            const std::uintptr_t skip =
                (IndexBlockAlignment - address % IndexBlockAlignment) % IndexBlockAlignment;
            engine.Index.Block = static_cast<u8*>(memory) + skip;
            engine.Index.BlockBytes = sizing.IndexBytes;
            return memory;
        }
        if (sizing.IndexBytes <= SmallestIndex || sizing.Reach <= SmallestReach) {
            util::PrintError(util::ERR_NOT_ENOUGH_MEMORY);
        }
        sizing.IndexBytes /= 2;
        sizing.Reach = static_cast<u32>(
            std::min<u64>(KeysForBytes(sizing.IndexBytes, engine.KeyStep), 0xFFFFFFFF));
    }
}

u32 BytesToFileEnd(const FileSet& set, u32 offset) {
    if (set.Files.empty() || offset >= set.TotalSize) {
        return 0;
    }
    const u32 file = FileIndexAt(set, offset);
    const u32 end = set.FileStarts[file] + set.Files[file].FileSize;
    return offset < end ? end - offset : 0;
}

/// The bytes from `key` to the end of the run of equal 32-bit values that starts at the first
/// position aligned within the file; the run stays below `limit`.
u32 RunFromKey(const Engine& engine, u32 key, u32 limit) {
    const FileSet& old = engine.Sets[OLD];
    const u32 fileStart = old.FileStarts[FileIndexAt(old, key)];
    u32 at = key + (ValueBytes - (key - fileStart) % ValueBytes) % ValueBytes;
    if (at + ValueBytes > limit) {
        return at - key;
    }
    const u32 value = LoadLittle<u32>(engine.Old.At(at));
    while (at + ValueBytes <= limit && LoadLittle<u32>(engine.Old.At(at)) == value) {
        at += ValueBytes;
    }
    return at - key;
}

struct WindowKeys {
    u32 Next = 0;            ///< the first key position not taken
    bool Exhausted = false;  ///< no old portion is left to index
};

/// Prefetches the index paths of the keys at `key` and the next positions a key step apart, as far
/// as the window holds them, and says how many inserts that batch serves. The positions are a
/// guess, since portions and runs may skip some; a wrong guess costs time, never a result.
u32 PrefetchAhead(const Engine& engine, u32 key, u32 limit) {
    u64 keys[PrefetchReach];
    const u32 wanted = PrefetchWanted(engine.Index);
    u32 count = 0;
    for (u64 at = key; count < wanted && at < limit && at + KeyBytes <= engine.Old.End;
         at += engine.KeyStep) {
        keys[count++] = IndexKey(engine.Old.At(static_cast<u32>(at)));
    }
    PrefetchMatchIndex(engine.Index, keys, count);
    return std::clamp<u32>(count, 1, PrefetchBatch(engine.Index));
}

/// Indexes the keys of the window that begins at p.
WindowKeys IndexWindow(Engine& engine, const Sizing& sizing, u32 p, u32 count, u64 remaining) {
    const PortionList& portions = engine.Portions[OLD];
    ClearMatchIndex(engine.Index, {engine.Old.Bytes, engine.Old.Start});
    const u32 limit = p + count;
    u32 key = p;
    u32 sinceReport = 0;
    u32 prefetched = 0;
    // The portion of the last key, which most keys share.
    Portion holder;
    while (key < limit) {
        if (PoolBytesUsedAtMost(engine.Index) + u64{key - p} >= sizing.Cap) {
            BuildDeferredTree(engine.Index);
            if (PoolBytesUsedAtMost(engine.Index) + u64{key - p} >= sizing.Cap) {
                break;
            }
        }
        if (key < holder.Start || u64{key} + KeyBytes > holder.End()) {
            const u32 portion = PortionAt(portions, key);
            if (portion == NoPortion || u64{key} + KeyBytes > portions.Portions[portion].End()) {
                const u32 next = NextPortionAfter(portions, key);
                if (next == NoPortion) {
                    return {key, true};
                }
                key = portions.Portions[next].Start;
                continue;
            }
            holder = portions.Portions[portion];
        }
        const u8* bytes = engine.Old.At(key);
        if (engine.Runs && LoadLittle<u32>(bytes) == LoadLittle<u32>(bytes + ValueBytes)) {
            const u32 run = RunFromKey(engine, key, std::min(holder.End(), engine.Old.End));
            if (run >= MinRunLength) {
                key += run;
                continue;
            }
        }
        if (prefetched == 0) {
            prefetched = PrefetchAhead(engine, key, limit);
        }
        --prefetched;
        if (!InsertMatchIndex(engine.Index, IndexKey(bytes), key)) {
            break;
        }
        key += engine.KeyStep;
        sinceReport += engine.KeyStep;
        if (sinceReport >= ProgressKeys) {
            sinceReport = 0;
            util::Progress.ProgressWork = static_cast<u32>(std::min<u64>(
                remaining - std::min<u64>(remaining, key - p) + engine.Sets[NEW].TotalSize,
                0xFFFFFFFF));
            util::ReportProgress();
        }
    }
    return {key, false};
}

/// The last whole block before an offset, or none.
std::optional<u32> LastBlockBefore(u32 end) {
    if (end == NoOffset || RoundDown(end, BlockSize) == 0) {
        return std::nullopt;
    }
    return RoundDown(end, BlockSize) - BlockSize;
}

/// Moves n to a block that lies wholly inside a portion of more than 15 bytes.
std::optional<u32> SettleBlock(const PortionList& portions, u32 n) {
    for (;;) {
        const u32 index = PortionAt(portions, n);
        if (index != NoPortion && portions.Portions[index].Length >= MinWindowLeft) {
            const Portion& portion = portions.Portions[index];
            if (u64{n} + BlockSize <= portion.End()) {
                return n;
            }
            const auto last = LastBlockBefore(portion.End());
            if (!last) {
                return std::nullopt;
            }
            n = *last;
            continue;
        }
        const auto last = LastBlockBefore(PreviousPortionEnd(portions, n));
        if (!last) {
            return std::nullopt;
        }
        n = *last;
    }
}

/// The 32-bit values before the block that repeat its first one, looking back at most `reach`.
u32 RepeatsBefore(Engine& engine, u32 n, u32 reach) {
    const u8* bytes =
        WindowBytes(engine.Sets[NEW], engine.New, n - reach, n + BlockSize, Direction::BACKWARD);
    util::Require(bytes != nullptr, EngineModule);
    const u8* block = bytes + reach;
    const u32 value = LoadLittle<u32>(block);
    u32 repeats = 0;
    while ((repeats + 1) * ValueBytes <= reach &&
           LoadLittle<u32>(block - (repeats + 1) * ValueBytes) == value) {
        ++repeats;
    }
    return repeats;
}

/// The step back to the next block to look up, after the block at n.
u32 MatchBlock(Engine& engine, u32 n, const Portion& portion) {
    const u8* block =
        WindowBytes(engine.Sets[NEW], engine.New, n, n + BlockSize, Direction::BACKWARD);
    util::Require(block != nullptr, EngineModule);
    if (RepeatPatternWidth(block, engine.Settings.PatchFormat) != 0) {
        const u32 repeats = RepeatsBefore(engine, n, std::min(MaxMatchReach, n - portion.Start));
        if (repeats != 0) {
            return RoundDown(ValueBytes * repeats + 15, BlockSize);
        }
        block = WindowBytes(engine.Sets[NEW], engine.New, n, n + BlockSize, Direction::BACKWARD);
    }
    MatchCandidates candidates;
    if (!LookupMatchIndex(engine.Index, IndexKey(block), candidates)) {
        return BlockSize;
    }
    const u32 index = n / BlockSize;
    BlockMatch entry = LoadBlock(engine.Map, index);
    const bool improved =
        ScoreMatchCandidates(engine, candidates, entry, n, portion.End() - n, n - portion.Start);
    if (improved) {
        StoreBlock(engine.Map, index, entry);
        return BlockSize * FillMatchBack(engine.Map, index) + BlockSize;
    }
    if (!engine.Settings.Tolerant && !IsMark(entry.BackwardLength)) {
        return RoundDown(entry.BackwardLength, BlockSize) + BlockSize;
    }
    return BlockSize;
}

/// Prefetches the index paths of the blocks at n and the blocks before it, as far as the new
/// side's window holds them, and says down to which block that batch serves lookups. As in
/// PrefetchAhead, the blocks are a guess that costs time when it is wrong, never a result.
u32 PrefetchBehind(const Engine& engine, u32 n) {
    u64 keys[PrefetchReach];
    const u32 wanted = PrefetchWanted(engine.Index);
    u32 count = 0;
    for (u32 at = n; count < wanted && engine.New.Holds(at, at + BlockSize); at -= BlockSize) {
        keys[count++] = IndexKey(engine.New.At(at));
        if (at < BlockSize) {
            break;
        }
    }
    PrefetchMatchIndex(engine.Index, keys, count);
    const u32 served = std::clamp<u32>(count, 1, PrefetchBatch(engine.Index));
    return n - std::min(n, (served - 1) * BlockSize);
}

/// Steps back from the block at n over the blocks for which MatchBlock would only look the key up
/// in vain and step back by a block: blocks that cannot hold a repeated pattern and whose key the
/// index's filter turns away, inside the portion and the new side's window. Says where the scan
/// goes on: at the first block that needs MatchBlock, or, when the portion ends first, nowhere in
/// it.
std::optional<u32> SkipTurnedAway(const Engine& engine, u32 n, const Portion& portion) {
    const u32 format = engine.Settings.PatchFormat;
    while (engine.New.Holds(n, n + BlockSize)) {
        const u8* block = engine.New.At(n);
        if (MayHoldRepeatPattern(block, format) ||
            !MatchIndexTurnsAway(engine.Index, IndexKey(block))) {
            return n;
        }
        if (n < BlockSize || n - BlockSize < portion.Start) {
            return std::nullopt;
        }
        n -= BlockSize;
    }
    return n;
}

/// Scans the new side backward against the index of the current window.
void ScanNewSide(Engine& engine) {
    const PortionList& portions = engine.Portions[NEW];
    const u32 total = engine.Sets[NEW].TotalSize;
    if (total < BlockSize) {
        return;
    }
    std::optional<u32> n = RoundDown(total, BlockSize) - BlockSize;
    // The last prefetch served the blocks from here up to `prefetchedTop`.
    u32 prefetchedBottom = 1;
    u32 prefetchedTop = 0;
    // The portion of the last block, which most blocks share: a block wholly inside it is where
    // SettleBlock would leave it.
    Portion portion;
    for (;;) {
        if (portion.Length < MinWindowLeft || *n < portion.Start ||
            u64{*n} + BlockSize > portion.End()) {
            if (!(n = SettleBlock(portions, *n))) {
                return;
            }
            portion = portions.Portions[PortionAt(portions, *n)];
        }
        if (engine.Index.Filter != nullptr) {
            const std::optional<u32> next = SkipTurnedAway(engine, *n, portion);
            if (!next) {
                if (!(n = LastBlockBefore(PreviousPortionEnd(portions, portion.Start)))) {
                    return;
                }
                continue;
            }
            *n = *next;
        }
        if (*n < prefetchedBottom || *n > prefetchedTop) {
            prefetchedBottom = PrefetchBehind(engine, *n);
            prefetchedTop = *n;
        }
        const u32 step = MatchBlock(engine, *n, portion);
        if (*n < step || *n - step < portion.Start) {
            n = LastBlockBefore(PreviousPortionEnd(portions, portion.Start));
            if (!n) {
                return;
            }
        } else {
            *n -= step;
        }
    }
}

}  // namespace

void IndexAndMatch(Engine& engine) {
    const FileSet& old = engine.Sets[OLD];
    const PortionList& portions = engine.Portions[OLD];
    Sizing sizing = SizeIndex(engine);
    void* indexMemory = AllocateIndex(engine, sizing);
    const ScopeGuard freeIndex([&] {
        ReleaseMatchIndex(engine.Index);
        platform::Release(indexMemory);
        engine.Index = {};
    });
    u32 p = 0;
    u64 remaining = old.TotalSize;
    while (remaining > 0) {
        u32 left = BytesToFileEnd(old, p);
        while (left < MinWindowLeft) {
            const u32 next = NextPortionAfter(portions, p);
            if (next == NoPortion) {
                return;
            }
            const Portion& portion = portions.Portions[next];
            if (portion.Start - p >= remaining) {
                return;
            }
            remaining -= portion.Start - p;
            p = portion.Start;
            left = portion.Length;
        }
        const u32 width = std::min<u64>(left, u64{2} * sizing.Reach);
        const u32 holder = PortionAt(portions, p);
        const u32 back =
            holder == NoPortion ? 0 : std::min(p - portions.Portions[holder].Start, MaxMatchReach);
        const u32 length = back + static_cast<u32>(std::min<u64>(u64{width} + MaxMatchReach, left));
        engine.Old = {};
        const u8* bytes = GetFileSetBytes(engine.Sets[OLD], p - back, length);
        if (bytes == nullptr) {
            util::PrintError(util::ERR_NOT_ENOUGH_MEMORY);
        }
        engine.Old = {p - back, p - back + length, bytes};
        const WindowKeys keys =
            IndexWindow(engine, sizing, p, std::min(width, left - (KeyBytes - 1)), remaining);
        SealMatchIndex(engine.Index);
        ScanNewSide(engine);
        // Without progress, or with nothing left to index, the phase is over.
        if (keys.Exhausted || keys.Next <= p) {
            return;
        }
        remaining -= std::min<u64>(remaining, keys.Next - p);
        p = keys.Next;
        util::Progress.ProgressWork =
            static_cast<u32>(std::min<u64>(remaining + engine.Sets[NEW].TotalSize, 0xFFFFFFFF));
        util::ReportProgress();
    }
}

}  // namespace kolvane::diff
