#include "diff/verification.h"

#include <algorithm>
#include <array>
#include <memory>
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
// stage, with copies of their bytes, and go out sorted by destination when it fills. Invariant:
// the file comes out as if each write had gone out in walk order; a batch whose writes overlap
// goes out in walk order.
constexpr u32 StageBytes = 2 * MiB;
constexpr u32 StageWrites = 64 * 1024;
/// Corrections read from the store at once (12 KB).
constexpr u32 CorrectionsPerRead = 1024;

/// Where a piece of a record comes from: its bytes, or the pattern of a run.
struct PieceSource {
    const u8* Bytes = nullptr;
    u32 Pattern = 0;
    u32 Length = 0;
    u32 Staged = 0;  ///< where the bytes stand in the stage, when Batch is the stage's
    u32 Batch = ~u32{0};
};

/// One write of a piece at a destination, waiting in the stage.
struct StagedWrite {
    u32 Destination = 0;
    u32 Length = 0;
    u32 Source = 0;  ///< an offset into the stage's bytes, or the pattern of a run
    u32 Order = 0;   ///< the write's place in walk order within its batch
    bool IsPattern = false;
};

struct Rebuild {
    FileSetPair& Sets;
    PatchList& Records;
    MappedFile Target;
    std::unique_ptr<u8[]> Stage;  ///< of StageSize bytes: no piece is longer than the new side
    u32 StageSize = 0;
    u32 StageUsed = 0;
    u32 Batch = 0;
    std::vector<StagedWrite> Writes;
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

bool Overlap(const std::vector<StagedWrite>& byDestination) {
    u64 reached = 0;
    for (const StagedWrite& write : byDestination) {
        if (write.Destination < reached) {
            return true;
        }
        reached = std::max(reached, u64{write.Destination} + write.Length);
    }
    return false;
}

void FlushStage(Rebuild& rebuild) {
    std::vector<StagedWrite>& writes = rebuild.Writes;
    std::ranges::sort(writes, [](const StagedWrite& a, const StagedWrite& b) {
        return a.Destination != b.Destination ? a.Destination < b.Destination : a.Order < b.Order;
    });
    if (Overlap(writes)) {
        std::ranges::sort(writes, {}, &StagedWrite::Order);
    }
    for (const StagedWrite& write : writes) {
        u8* target = TargetBytes(rebuild, write.Destination, write.Length);
        if (write.IsPattern) {
            WritePattern(target, write.Source, write.Length);
        } else {
            std::memcpy(target, rebuild.Stage.get() + write.Source, write.Length);
        }
    }
    writes.clear();
    rebuild.StageUsed = 0;
    ++rebuild.Batch;
}

void StageWrite(Rebuild& rebuild, PieceSource& piece, u32 destination) {
    const bool toCopy = piece.Bytes != nullptr && piece.Batch != rebuild.Batch;
    if (rebuild.Writes.size() == StageWrites ||
        (toCopy && rebuild.StageUsed + piece.Length > rebuild.StageSize)) {
        FlushStage(rebuild);
    }
    if (toCopy) {
        std::memcpy(rebuild.Stage.get() + rebuild.StageUsed, piece.Bytes, piece.Length);
        piece.Staged = rebuild.StageUsed;
        piece.Batch = rebuild.Batch;
        rebuild.StageUsed += piece.Length;
    }
    const bool isPattern = piece.Bytes == nullptr;
    rebuild.Writes.push_back({destination, piece.Length, isPattern ? piece.Pattern : piece.Staged,
                              static_cast<u32>(rebuild.Writes.size()), isPattern});
}

void RebuildRecord(Rebuild& rebuild, const PatchRecord& record) {
    for (u32 offset = 0; offset < record.Length; offset += Piece) {
        PieceSource piece{.Length = std::min(record.Length - offset, Piece)};
        switch (record.Kind()) {
            case RecordKind::COPY:
                piece.Bytes = GetFileSetBytes(rebuild.Sets[settings::OLD],
                                              record.OldOffset + offset, piece.Length, ViewReach);
                util::Require(piece.Bytes != nullptr, Module);
                break;
            case RecordKind::NEW_DATA:
                piece.Bytes = GetFileSetBytes(rebuild.Sets[settings::NEW],
                                              record.NewOffset + offset, piece.Length, ViewReach);
                util::Require(piece.Bytes != nullptr, Module);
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
            StageWrite(rebuild, piece, destination + offset);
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
    rebuild.StageSize = std::min(size, StageBytes);
    rebuild.Stage = std::make_unique_for_overwrite<u8[]>(rebuild.StageSize);
    WalkSources(records, [&](const PatchRecord& record) { RebuildRecord(rebuild, record); });
    FlushStage(rebuild);
    ApplyCorrections(rebuild, corrections);
    const bool passed = size == 0 || Matches(rebuild, newPortions);
    CloseMappedFile(rebuild.Target);
    UnmapFileSet(sets[settings::OLD]);
    UnmapFileSet(sets[settings::NEW]);
    util::LogMessage(passed ? util::LOG_VERIFICATION_PASSED : util::LOG_VERIFICATION_FAILED);
    return passed;
}

}  // namespace kolvane::diff
