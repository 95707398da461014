#include "diff/verification.h"

#include <algorithm>

#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::diff {

namespace {

constexpr std::string_view Module = "BUILD/FC32WORK";
constexpr u32 Piece = MiB;
/// Writes reach ahead this far, so that records in a row share a view.
constexpr u32 ViewReach = 4 * MiB;
constexpr u32 PatternBytes = 4;
constexpr FNStringView ScratchPrefix = u"kmd";
/// How an error names the verification files that could not be made.
constexpr FNStringView ScratchPattern = u"kmd????.tmp";

struct Rebuild {
    FileSetPair& Sets;
    PatchList& Records;
    MappedFile Target;
};

u8* TargetBytes(Rebuild& rebuild, u32 offset, u32 length) {
    MappedFile& file = rebuild.Target;
    const bool inView = file.View && offset >= file.ViewOffset &&
                        u64{offset} + length <= u64{file.ViewOffset} + file.ViewSize;
    const u32 reach =
        static_cast<u32>(std::min<u64>(file.FileSize - u64{offset}, std::max(length, ViewReach)));
    u8* bytes = MapFileWindow(file, offset, inView ? length : reach);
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

void RebuildRecord(Rebuild& rebuild, const PatchRecord& record) {
    for (u32 offset = 0; offset < record.Length; offset += Piece) {
        const u32 length = std::min(record.Length - offset, Piece);
        const u8* source = nullptr;
        u32 pattern = 0;
        switch (record.Kind()) {
            case RecordKind::COPY:
                source =
                    GetFileSetBytes(rebuild.Sets[settings::OLD], record.OldOffset + offset, length);
                util::Require(source != nullptr, Module);
                break;
            case RecordKind::NEW_DATA:
                source =
                    GetFileSetBytes(rebuild.Sets[settings::NEW], record.NewOffset + offset, length);
                util::Require(source != nullptr, Module);
                break;
            case RecordKind::ZERO_RUN:
                break;
            case RecordKind::BYTE_RUN:
            case RecordKind::WORD_RUN:
            case RecordKind::DWORD_RUN:
                pattern = record.Value;
                break;
            default:
                util::InternalError(Module);
        }
        WalkDestinations(rebuild.Records, record, [&](u32 destination) {
            u8* target = TargetBytes(rebuild, destination + offset, length);
            if (source != nullptr) {
                std::memcpy(target, source, length);
            } else {
                WritePattern(target, pattern, length);
            }
        });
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
    std::optional<util::ScratchFile> made =
        folder ? util::FNcreateTemp(*folder, FNString(ScratchPrefix)) : std::nullopt;
    if (!made) {
        ReportScratchFailure(folder.value_or(FNString()) + FNString(ScratchPattern), size,
                             platform::LastError());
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
    ReplayListItems(corrections, false, AllItems, [&](const Correction& item, bool more) {
        if (more) {
            u8* byte = TargetBytes(rebuild, item.NewOffset, 1);
            *byte = static_cast<u8>(*byte + item.Delta);
        }
        return more;
    });
    const bool passed = size == 0 || Matches(rebuild, newPortions);
    CloseMappedFile(rebuild.Target);
    UnmapFileSet(sets[settings::OLD]);
    UnmapFileSet(sets[settings::NEW]);
    util::LogMessage(passed ? util::LOG_VERIFICATION_PASSED : util::LOG_VERIFICATION_FAILED);
    return passed;
}

}  // namespace kolvane::diff
