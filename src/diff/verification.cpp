#include "diff/verification.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::diff {

namespace {

constexpr std::string_view Module = "BUILD/FC32WORK";
constexpr u32 Piece = MiB;
/// Views of the verification file and of the sources reach ahead this far, so that records in a
/// row share one.
constexpr u32 ViewReach = 4 * MiB;
constexpr u32 PatternBytes = 4;

// The source walk visits destinations in source order, which jumps about the new side, and every
// write that falls outside the view of the verification file costs a remap. So writes wait in a
// batch and go out sorted by destination. A waiting write points into the view of its source's
// file set, which reaches ahead of the walk; the batch goes out before a piece is read from outside
// a view that it points into, since that read moves the view. Invariant: the file comes out as if
// each write had gone out in walk order; a batch whose writes overlap goes out in walk order.
constexpr u32 BatchWrites = 64 * 1024;
/// Corrections read from the store at once (12 KB).
constexpr u32 CorrectionsPerRead = 1024;

/// One write of a piece at a destination, waiting in the batch.
struct PendingWrite {
    const u8* Bytes = nullptr;  ///< into a source's view; none for a run
    u32 Destination = 0;
    u32 Length = 0;
    u32 Pattern = 0;
    u32 Order = 0;  ///< the write's place in walk order within its batch
};

struct Rebuild {
    FileSetPair& Sets;
    PatchList& Records;
    MappedFile Target;
    std::vector<PendingWrite> Writes;
    /// Whether a waiting write points into the view of the side's file set.
    settings::PerSide<bool> Pinned{};
};

u8* TargetBytes(Rebuild& rebuild, u32 offset, u32 length) {
    MappedFile& file = rebuild.Target;
    // Most requests fall in the view in hand; only the others go to the mapped file.
    if (file.View && offset >= file.ViewOffset &&
        u64{offset} + length <= u64{file.ViewOffset} + file.ViewSize) {
        return file.View.get() + (offset - file.ViewOffset);
    }
    u8* bytes = MapFileWindow(file, offset, length, ViewReach);
    util::Require(bytes != nullptr, Module);
    return bytes;
}

void WritePattern(u8* at, u32 pattern, u32 length) {
    u32 i = 0;
    for (; i + PatternBytes <= length; i += PatternBytes) {
        StoreLittle(at + i, pattern);
    }
    for (u32 k = 0; i < length; ++i, ++k) {
        at[i] = static_cast<u8>(pattern >> (8 * k));
    }
}

bool Overlap(const std::vector<PendingWrite>& byDestination) {
    u64 reached = 0;
    for (const PendingWrite& write : byDestination) {
        if (write.Destination < reached) {
            return true;
        }
        reached = std::max(reached, u64{write.Destination} + write.Length);
    }
    return false;
}

void FlushBatch(Rebuild& rebuild) {
    std::vector<PendingWrite>& writes = rebuild.Writes;
    std::ranges::sort(writes, [](const PendingWrite& a, const PendingWrite& b) {
        return a.Destination != b.Destination ? a.Destination < b.Destination : a.Order < b.Order;
    });
    if (Overlap(writes)) {
        std::ranges::sort(writes, {}, &PendingWrite::Order);
    }
    for (const PendingWrite& write : writes) {
        u8* target = TargetBytes(rebuild, write.Destination, write.Length);
        if (write.Bytes == nullptr) {
            WritePattern(target, write.Pattern, write.Length);
        } else {
            std::memcpy(target, write.Bytes, write.Length);
        }
    }
    writes.clear();
    rebuild.Pinned = {};
}

/// The bytes of a piece of a source, good until the batch goes out. One side's view is mapped at a
/// time: the other side's goes, after the writes that point into it.
const u8* SourceBytes(Rebuild& rebuild, settings::Side side, u32 offset, u32 length) {
    FileSet& set = rebuild.Sets[side];
    const settings::Side other = side == settings::OLD ? settings::NEW : settings::OLD;
    if (rebuild.Pinned[other] || (rebuild.Pinned[side] && !FileSetViewHolds(set, offset, length))) {
        FlushBatch(rebuild);
    }
    UnmapFileSet(rebuild.Sets[other]);
    const u8* bytes = GetFileSetBytes(set, offset, length, ViewReach);
    util::Require(bytes != nullptr, Module);
    return bytes;
}

/// `source` is the side whose view the write points into, if any.
void AddWrite(Rebuild& rebuild, PendingWrite write, std::optional<settings::Side> source) {
    if (rebuild.Writes.size() == BatchWrites) {
        // The piece in hand stays good: the views move only when a piece is read. Its writes
        // after this one pin its view again.
        FlushBatch(rebuild);
    }
    if (source) {
        rebuild.Pinned[*source] = true;
    }
    write.Order = static_cast<u32>(rebuild.Writes.size());
    rebuild.Writes.push_back(write);
}

void RebuildRecord(Rebuild& rebuild, const PatchRecord& record) {
    for (u32 offset = 0; offset < record.Length; offset += Piece) {
        PendingWrite piece{.Length = std::min(record.Length - offset, Piece)};
        std::optional<settings::Side> source;
        switch (record.Kind()) {
            case RecordKind::COPY:
                source = settings::OLD;
                piece.Bytes =
                    SourceBytes(rebuild, *source, record.OldOffset + offset, piece.Length);
                break;
            case RecordKind::NEW_DATA:
                source = settings::NEW;
                piece.Bytes =
                    SourceBytes(rebuild, *source, record.NewOffset + offset, piece.Length);
                break;
            case RecordKind::ZERO_RUN:
                break;
            case RecordKind::BYTE_RUN:
            case RecordKind::WORD_RUN:
            case RecordKind::DWORD_RUN:
                piece.Pattern = record.Value;
                break;
            default:
                util::InternalError(Module);
        }
        WalkDestinations(rebuild.Records, record, [&](u32 destination) {
            piece.Destination = destination + offset;
            AddWrite(rebuild, piece, source);
        });
    }
}

/// Adds the low byte of each live correction's delta to its byte, in index order. The items are
/// read in runs, each with one read of the store.
void ApplyCorrections(Rebuild& rebuild, ItemList& corrections) {
    std::array<Correction, CorrectionsPerRead> items;
    u32 count = 0;
    for (u32 first = 0; (count = LoadItems(corrections, first, items)) != 0; first += count) {
        for (const Correction& item : std::span(items).first(count)) {
            if (!IsTaken(item)) {
                u8* byte = TargetBytes(rebuild, item.NewOffset, 1);
                *byte = static_cast<u8>(*byte + item.Delta);
            }
        }
    }
}

bool Matches(Rebuild& rebuild, const PortionList& portions) {
    for (const Portion& portion : portions.Portions) {
        for (u32 done = 0; done < portion.Length;) {
            const u32 length = std::min(portion.Length - done, Piece);
            const u8* fresh =
                GetFileSetBytes(rebuild.Sets[settings::NEW], portion.Start + done, length);
            const u8* built = TargetBytes(rebuild, portion.Start + done, length);
            util::Require(fresh != nullptr, Module);
            if (std::memcmp(fresh, built, length) != 0) {
                return false;
            }
            done += length;
        }
    }
    return true;
}

}  // namespace

bool TestPatch(FileSetPair& sets, PatchList& records, ItemList& corrections,
               const PortionList& newPortions) {
    const u32 size = sets[settings::NEW].TotalSize;
    const auto folder = platform::TempFolder();
    // A verification file that cannot be made is the build's failure, as for the block map.
    std::optional<util::ScratchFile> made = folder ? MakeScratchFileIn(*folder) : std::nullopt;
    if (!made) {
        ReportScratchFolderFailure(folder, size, platform::LastError());
    }
    util::ScratchFile scratch = std::move(*made);
    const ScopeGuard remove([&] { util::FNremoveScratch(scratch); });
    Rebuild rebuild{sets, records, {}};
    if (size != 0) {
        auto target =
            OpenMappedFile(std::move(scratch.File), scratch.Name, size, MapAccess::WRITABLE);
        if (!target) {
            ReportScratchFailure(scratch.Name, size, platform::LastError());
        }
        rebuild.Target = std::move(*target);
    }
    WalkSources(records, [&](const PatchRecord& record) { RebuildRecord(rebuild, record); });
    FlushBatch(rebuild);
    UnmapFileSet(sets[settings::OLD]);
    UnmapFileSet(sets[settings::NEW]);
    ApplyCorrections(rebuild, corrections);
    const bool passed = size == 0 || Matches(rebuild, newPortions);
    CloseMappedFile(rebuild.Target);
    UnmapFileSet(sets[settings::OLD]);
    UnmapFileSet(sets[settings::NEW]);
    util::LogMessage(passed ? util::LOG_VERIFICATION_PASSED : util::LOG_VERIFICATION_FAILED);
    return passed;
}

}  // namespace kolvane::diff
