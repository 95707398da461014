// The compare driver: one action with files on both sides, from mapping its files to its modify
// entry and documentation row.
//
// The steps: map both sides into file sets and cut their portions by the byte ranges; decide
// whether the contents are identical; compare names, attributes and dates; run the engine when
// the contents differ, verify when asked, write the entry; and with compression, try the same
// entry as all new data and keep the smaller.
#include "output/compare.h"

#include <algorithm>

#include "diff/block_map.h"
#include "diff/byte_ranges.h"
#include "diff/change_stream.h"
#include "diff/comparison.h"
#include "diff/value_groups.h"
#include "diff/verification.h"
#include "fileset/byte_handling.h"
#include "fileset/existing.h"
#include "output/document.h"
#include "patchfile/entry_writer.h"
#include "patchfile/patch_file.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path_search.h"
#include "util/progress.h"
#include "util/text.h"

namespace kolvane::output {

namespace {

using diff::BlockSize;
using fileset::ByteHandling;
using fileset::FileEntry;
using settings::Call;
using settings::NEW;
using settings::OLD;

constexpr std::string_view Module = "BUILD/FCOMP32";
constexpr u32 ComparePiece = MiB;
constexpr u32 CopyPiece = 512;
constexpr u32 ScaleLimit = MiB;
constexpr int ScaleShift = 8;
constexpr u32 FallbackTriggerPercent = 40;
constexpr u32 FallbackKeepPercent = 95;
constexpr FNStringView FallbackTemplate = u"KV??????";
/// Names of the fallback's file that may turn out taken before it gives up.
constexpr u32 FallbackNameAttempts = 16;
constexpr u8 CountedAttributes = FileAttribute::READ_ONLY | FileAttribute::HIDDEN |
                                 FileAttribute::SYSTEM | FileAttribute::NORMAL;

/// One file of a side, as the comparison needs it.
struct SideFile {
    fileset::ExistingPos Existing = swapix::SXNone;
    fileset::ExistingOther Other;
    settings::ByteHandlingLists Ranges;
    u32 Start = 0;  ///< in the side's address space
};

struct Comparison {
    const fileset::ActionEntry& Action;
    settings::PerSide<std::vector<SideFile>> Files;
    diff::FileSetPair Sets;
    diff::PortionListPair Portions;
    bool Changed = false;  ///< READ ranges, or RETAIN ranges that move
    u16 Flags = 0;
    std::vector<patchfile::FirstDifference> FirstDifferences;
    /// The last new file's checksum with its IGNORE ranges, which the identity test leaves out.
    std::optional<util::FileChecksum> SavedChecksum;
    /// The READ and RETAIN ranges of the new side, in the order of the files and their lists.
    std::vector<diff::NewSideRange> NewRanges;
};

settings::PerSide<std::vector<SideFile>> LoadSides(const fileset::ActionEntry& action) {
    settings::PerSide<std::vector<SideFile>> sides;
    for (const settings::Side side : settings::BothSides) {
        for (const FileEntry& file : fileset::FilesOf(action, side)) {
            util::Require(file.Existing != swapix::SXNone, Module);
            sides[side].push_back(
                {file.Existing, fileset::LoadExisting(file.Existing), file.ByteHandling});
        }
    }
    return sides;
}

/// The part of a range that lies in its file.
u32 InFile(u32 position, u32 length, const SideFile& file) {
    return fileset::LengthInFile(position, length, file.Other.Size);
}

bool SameRange(const ByteHandling& a, const ByteHandling& b) {
    return a.Position == b.Position && a.NewPosition == b.NewPosition && a.Length == b.Length;
}

/// The old file that a RETAIN range of new file `index` was given for: the one of the same place
/// when it has the range, else the first that has it. In a group the file of the same place may
/// be missing or another one; a copy from it would be wrong, so the call ends instead.
const SideFile& RetainSource(const Comparison& work, std::size_t index, const ByteHandling& range) {
    const auto hasRange = [&](const SideFile& file) {
        return std::ranges::any_of(fileset::RangesOf(file.Ranges.Retain),
                                   [&](const ByteHandling& own) { return SameRange(own, range); });
    };
    const auto& old = work.Files[OLD];
    if (index < old.size() && hasRange(old[index])) {
        return old[index];
    }
    for (const SideFile& file : old) {
        if (hasRange(file)) {
            return file;
        }
    }
    util::InternalError(Module);
}

/// The bytes of a RETAIN range that lie in both its files.
u32 RetainedLength(const Comparison& work, std::size_t index, const ByteHandling& whole,
                   const ByteHandling& piece) {
    const SideFile& source = RetainSource(work, index, whole);
    return std::min(InFile(piece.NewPosition, piece.Length, work.Files[NEW][index]),
                    InFile(piece.Position, piece.Length, source));
}

/// The piece's whole range, as the file's list holds it.
const ByteHandling& WholeRange(const std::vector<ByteHandling>& ranges, const ByteHandling& piece) {
    for (const ByteHandling& range : ranges) {
        if (piece.NewPosition >= range.NewPosition &&
            u64{piece.NewPosition} + piece.Length <= u64{range.NewPosition} + range.Length &&
            piece.Position - range.Position == piece.NewPosition - range.NewPosition) {
            return range;
        }
    }
    util::InternalError(Module);
}

/// Maps one side's files and cuts its portions; with `checksums` the files' checksums leave out
/// the ranges whose bytes do not count.
void BuildPortionList(Comparison& work, settings::Side side, diff::BlockMap* map) {
    diff::FileSet& set = work.Sets[side];
    diff::PortionList& portions = work.Portions[side];
    for (std::size_t i = 0; i < work.Files[side].size(); ++i) {
        SideFile& file = work.Files[side][i];
        file.Start = set.TotalSize;
        const u32 size = fileset::PatchableSize(file.Existing);
        util::FileChecksum checksum =
            diff::AddFileToSet(set, fileset::ExistingFullPathLong(file.Existing), size);
        diff::AddPortion(portions, file.Start, size);
        const auto fileIndex = static_cast<u32>(i);
        const auto takeOut = [&](u32 position, u32 length) {
            diff::ChecksumRange(set, fileIndex, position, length, checksum);
        };
        if (side == NEW) {
            if (map != nullptr) {
                diff::MarkFirstBlock(*map, file.Start);
            }
            set.TotalSize = RoundUp(set.TotalSize, BlockSize);
            const std::vector<ByteHandling> ignored = fileset::RangesOf(file.Ranges.Ignore);
            if (!ignored.empty() && i + 1 == work.Files[side].size()) {
                work.SavedChecksum = checksum;
            }
            for (const ByteHandling& range : ignored) {
                takeOut(range.Position, range.Length);
            }
        }
        const std::vector<ByteHandling> retained = fileset::RangesOf(file.Ranges.Retain);
        for (const ByteHandling& range : fileset::RangesOnSide(file.Ranges, side)) {
            const u32 position = range.PositionOn(side);
            const bool isRetain = range.Type == fileset::ByteHandlingType::BYTE_HANDLING_RETAIN;
            const u32 length = side == NEW && isRetain
                                   ? RetainedLength(work, i, WholeRange(retained, range), range)
                                   : InFile(position, range.Length, file);
            // An empty range cuts, marks and seeds nothing.
            if (length == 0) {
                continue;
            }
            takeOut(position, length);
            if (side == OLD) {
                diff::CutPortion(portions, file.Start + position, length);
                continue;
            }
            const bool isRead = range.Type == fileset::ByteHandlingType::BYTE_HANDLING_READ;
            if (isRead || range.NewPosition != range.Position) {
                work.Changed = true;
            }
            const u32 oldOffset =
                isRead ? 0
                       : RetainSource(work, i, WholeRange(retained, range)).Start + range.Position;
            const diff::NewSideRange excluded{
                isRead ? diff::BlockMark::READ : diff::BlockMark::RETAIN, file.Start + position,
                length, oldOffset};
            diff::ExcludeNewRanges(portions, map, {&excluded, 1});
            work.NewRanges.push_back(excluded);
        }
        file.Other.Checksum = checksum;
        fileset::StoreChecksum(file.Existing, checksum);
    }
}

void SeedRecordsFromRanges(Comparison& work, diff::PatchList& records) {
    diff::SeedRangeRecords(records, work.NewRanges, work.Sets);
}

bool ChecksumsDiffer(const Comparison& work) {
    if (work.Files[OLD].size() != work.Files[NEW].size()) {
        return true;
    }
    for (std::size_t i = 0; i < work.Files[OLD].size(); ++i) {
        if (!(work.Files[OLD][i].Other.Checksum == work.Files[NEW][i].Other.Checksum)) {
            return true;
        }
    }
    return false;
}

/// Equal checksums prove nothing, so the bytes are compared, those of IGNORE ranges aside.
bool ContentsIdentical(Comparison& work) {
    if (work.Files[OLD].size() != work.Files[NEW].size() || work.Changed || ChecksumsDiffer(work)) {
        return false;
    }
    diff::PortionListPair portions = work.Portions;
    for (const SideFile& file : work.Files[NEW]) {
        for (const ByteHandling& range : fileset::RangesOf(file.Ranges.Ignore)) {
            diff::CutPortion(portions[NEW], file.Start + range.Position,
                             InFile(range.Position, range.Length, file));
        }
    }
    return !diff::PortionsDiffer(work.Sets, portions);
}

struct Excluded {
    u32 Start = 0;
    u32 End = 0;
};

void AddExcluded(std::vector<Excluded>& list, u32 start, u32 length) {
    const Excluded range{start, start + length};
    const auto at = std::ranges::upper_bound(list, start, {}, &Excluded::Start);
    list.insert(at, range);
}

bool SameName(const SideFile& a, const SideFile& b) {
    if (Call.LongNamesInPatch) {
        return util::EqualIgnoringCase(fileset::LoadLongName(a.Existing).LongName,
                                       fileset::LoadLongName(b.Existing).LongName);
    }
    return util::EqualIgnoringCase(std::string_view(a.Other.Name), std::string_view(b.Other.Name));
}

/// The first byte outside the excluded ranges in which two files of equal size differ.
std::optional<u32> FirstDifferingByte(Comparison& work, const SideFile& old, const SideFile& fresh,
                                      const std::vector<Excluded>& excluded) {
    u32 position = 0;
    std::size_t next = 0;
    while (position < old.Other.Size) {
        while (next < excluded.size() && excluded[next].Start <= position) {
            position = std::max(position, excluded[next].End);
            ++next;
        }
        const u32 end = std::min(old.Other.Size,
                                 next < excluded.size() ? excluded[next].Start : old.Other.Size);
        for (u32 at = position; at < end;) {
            const u32 length = std::min(end - at, ComparePiece);
            const u8* a = diff::GetFileSetBytes(work.Sets[OLD], old.Start + at, length);
            const u8* b = diff::GetFileSetBytes(work.Sets[NEW], fresh.Start + at, length);
            util::Require(a != nullptr && b != nullptr, Module);
            const auto differ = std::mismatch(a, a + length, b);
            if (differ.first != a + length) {
                return at + static_cast<u32>(differ.first - a);
            }
            at += length;
        }
        position = std::max(position, end);
        if (next >= excluded.size()) {
            break;
        }
    }
    return std::nullopt;
}

void ListFirstDifferences(Comparison& work) {
    for (std::size_t i = 0; i < work.Files[OLD].size(); ++i) {
        const SideFile& old = work.Files[OLD][i];
        std::vector<Excluded> excluded;
        for (const ByteHandling& range : fileset::RangesOf(old.Ranges.Retain)) {
            AddExcluded(excluded, range.Position, range.Length);
        }
        for (const ByteHandling& range : fileset::RangesOf(old.Ranges.Ignore)) {
            AddExcluded(excluded, range.Position, range.Length);
        }
        for (std::size_t j = 0; j < work.Files[NEW].size(); ++j) {
            const SideFile& fresh = work.Files[NEW][j];
            if (fresh.Other.Size != old.Other.Size || !SameName(old, fresh)) {
                continue;
            }
            for (const ByteHandling& range : fileset::RangesOf(fresh.Ranges.Retain)) {
                AddExcluded(excluded, range.NewPosition, range.Length);
            }
            for (const ByteHandling& range : fileset::RangesOf(fresh.Ranges.Read)) {
                AddExcluded(excluded, range.Position, range.Length);
            }
            // Pairs whose checksums differ are passed over.
            if (!(old.Other.Checksum == fresh.Other.Checksum)) {
                continue;
            }
            if (const auto at = FirstDifferingByte(work, old, fresh, excluded)) {
                const u8 oldByte = *diff::GetFileSetBytes(work.Sets[OLD], old.Start + *at, 1);
                const u8 newByte = *diff::GetFileSetBytes(work.Sets[NEW], fresh.Start + *at, 1);
                work.FirstDifferences.push_back(
                    {*at, static_cast<u32>(i), static_cast<u32>(j), oldByte, newByte});
            }
        }
    }
    if (!work.FirstDifferences.empty()) {
        work.Flags |= patchfile::PairFlag::FIRST_DIFFERENCES;
    }
}

void CompareEntryAttributes(const SideFile& old, const SideFile& fresh, u8 ignoredAttributes,
                            u16& flags) {
    if (!SameName(old, fresh)) {
        flags |= patchfile::PairFlag::NAME;
    }
    if (!(old.Other.Written == fresh.Other.Written)) {
        flags |= patchfile::PairFlag::DATE;
    }
    const u8 mask = static_cast<u8>(~ignoredAttributes & CountedAttributes);
    if ((old.Other.Attributes & mask) != (fresh.Other.Attributes & mask)) {
        flags |= patchfile::PairFlag::ATTRIBUTES;
    }
}

void CompareAttributes(Comparison& work, u8 ignoredAttributes) {
    const std::size_t pairs = std::min(work.Files[OLD].size(), work.Files[NEW].size());
    for (std::size_t i = 0; i < pairs; ++i) {
        CompareEntryAttributes(work.Files[OLD][i], work.Files[NEW][i], ignoredAttributes,
                               work.Flags);
    }
    if (work.Files[OLD].size() != work.Files[NEW].size()) {
        work.Flags |=
            patchfile::PairFlag::NAME | patchfile::PairFlag::ATTRIBUTES | patchfile::PairFlag::DATE;
    }
}

bool IsExecutableName(const Comparison& work) {
    const auto& side = work.Files[OLD].empty() ? work.Files[NEW] : work.Files[OLD];
    if (side.empty()) {
        return false;
    }
    const std::string_view name(side.front().Other.Name);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    static constexpr std::string_view Executable[] = {".exe", ".com", ".dll", ".drv", ".ovl"};
    return std::ranges::any_of(Executable, [&](std::string_view extension) {
        return util::EqualIgnoringCase(name.substr(dot), extension);
    });
}

bool IsTolerant(const fileset::ActionEntry& action, const Comparison& work) {
    switch (action.CompareMode) {
        case settings::CompareType::TOLERANT:
            return true;
        case settings::CompareType::EXACT:
            return false;
        case settings::CompareType::BY_EXTENSION:
            return IsExecutableName(work);
    }
    util::InternalError(Module);
}

/// The comparison's records and corrections, for the writer.
struct Records {
    diff::PatchList List;
    diff::ItemList Corrections;
};

void PrepareCorrections(Comparison& work, Records& records) {
    if (Call.CorrectionWidth && records.Corrections.NextIndex != 0) {
        diff::GroupRepeatedValues(records.Corrections, records.List, work.Sets);
    }
    diff::CollectByteChangeRuns(records.Corrections, records.List, work.Sets);
}

/// Writes the modify entry, with its change stream when the contents differ; returns its size.
u32 WriteChangedRecord(Comparison& work, Records* records, util::Stream& file) {
    patchfile::PatchEntryRecord entry = patchfile::BuildPatchEntry(work.Action);
    entry.Body.ChangeFlags = work.Flags;
    entry.Body.FirstDifferences = work.FirstDifferences;
    const u32 start = patchfile::PatchPosition(file);
    if (records == nullptr) {
        patchfile::WritePatchEntry(file, entry);
        return patchfile::PatchPosition(file) - start;
    }
    diff::UnmapFileSet(work.Sets[NEW]);
    return patchfile::WriteEntryWithData(file, entry, [&](patchfile::DataStream& data) {
        diff::WriteChangeStream([&](Bytes piece) { patchfile::WritePatchStream(data, piece); },
                                work.Sets, records->List, records->Corrections,
                                static_cast<u32>(work.Files[OLD].size()),
                                static_cast<u32>(work.Files[NEW].size()));
    });
}

/// part x 100 and whole x percent, in units of 256 bytes when either size exceeds 1 MB.
struct PercentTerms {
    u64 Part = 0;
    u64 Whole = 0;
};

PercentTerms TermsOf(u32 part, u32 whole, u32 percent) {
    if (part > ScaleLimit || whole > ScaleLimit) {
        part >>= ScaleShift;
        whole >>= ScaleShift;
    }
    return {u64{part} * 100, u64{whole} * percent};
}

/// The fallback's scratch file, made new under a unique name. Another build may make the name
/// between its choice and the making; then the next name is chosen.
std::optional<util::ScratchFile> MakeFallbackFile() {
    for (u32 attempt = 0; attempt < FallbackNameAttempts; ++attempt) {
        const std::optional<FNString> name = util::MakeUniqueName(FallbackTemplate);
        if (!name) {
            return std::nullopt;
        }
        if (auto made = util::FNcreateNew(*name)) {
            return made;
        }
        if (!util::FNaccess(*name)) {
            return std::nullopt;  // not taken: the folder refuses it
        }
    }
    return std::nullopt;
}

/// The same entry as all new data, in a scratch file; it replaces the entry just written when it
/// is smaller by more than 5 %.
u32 TryAllNewData(Comparison& work, Records& records, u32 entrySize) {
    std::optional<util::ScratchFile> made = MakeFallbackFile();
    if (!made) {
        return entrySize;
    }
    util::Stream scratch(std::move(made->File), util::StreamKind::BINARY);
    const ScopeGuard remove([&] {
        scratch.Close();
        util::FNremoveScratch(*made);
    });
    util::DebugReport(util::DebugLevel::STEP, "Empty Out SwapixSet Structures");
    diff::ClearPatchList(records.List);
    diff::ClearItemList(records.Corrections);
    util::DebugReport(util::DebugLevel::STEP, "Build ADD Patches");
    SeedRecordsFromRanges(work, records.List);
    for (const diff::Portion& portion : work.Portions[NEW].Portions) {
        util::DebugReport(util::DebugLevel::STEP, "AddPatch");
        diff::AddPatchRecord(records.List, diff::RecordKind::NEW_DATA, portion.Length,
                             portion.Start, portion.Start, work.Sets);
    }
    util::DebugReport(util::DebugLevel::STEP, "AddPatch: BuildOutputList");
    diff::CollectByteChangeRuns(records.Corrections, records.List, work.Sets);
    const u32 fallback = WriteChangedRecord(work, &records, scratch);
    if (AllNewDataReplaces(fallback, entrySize)) {
        util::Stream& patch = patchfile::OpenPatchFile();
        const u32 end = patchfile::PatchPosition(patch);
        if (!patch.Flush() || !patch.Truncate(end - entrySize)) {
            util::InternalError(Module);
        }
        if (!scratch.Seek(0)) {
            util::InternalError(Module);
        }
        u8 buffer[CopyPiece];
        for (u32 done = 0; done < fallback;) {
            const std::size_t got = scratch.Read({buffer, std::min(CopyPiece, fallback - done)});
            util::Require(got != 0, Module);
            patchfile::WritePatchBytes(patch, {buffer, got});
            done += static_cast<u32>(got);
        }
        return fallback;
    }
    return entrySize;
}

/// Verifies, groups and writes; returns the entry's size.
u32 WriteModifyEntry(Comparison& work, Records& records) {
    util::ReportStatus(util::DispatcherCode::STATUS_TEXT, util::STATUS_PREPARING);
    util::LogMessage(util::LOG_PREPARING);
    if (Call.TestPatches) {
        util::ReportStatus(util::DispatcherCode::STATUS_TEXT, util::STATUS_TESTING);
        util::LogMessage(util::LOG_TESTING);
        // A failed verification means that the records are wrong; no such entry is written.
        if (!diff::TestPatch(work.Sets, records.List, records.Corrections, work.Portions[NEW])) {
            util::InternalError(Module);
        }
        util::ReportStatus(util::DispatcherCode::STATUS_TEXT, util::STATUS_FINALIZING);
        util::LogMessage(util::LOG_FINALIZING);
    }
    util::DebugReport(util::DebugLevel::STEP, "Clear old file contents and BuildOutputList");
    PrepareCorrections(work, records);
    util::ReportStatus(util::DispatcherCode::STATUS_TEXT, util::STATUS_WRITING);
    util::LogMessage(util::LOG_WRITING);
    util::DebugReport(util::DebugLevel::STEP, "WriteChangedRecord");
    const u32 entrySize = WriteChangedRecord(work, &records, patchfile::OpenPatchFile());
    if (Call.Compress && AllNewDataTried(entrySize, work.Sets[NEW].TotalSize)) {
        return TryAllNewData(work, records, entrySize);
    }
    return entrySize;
}

void RunEngine(Comparison& work, Records& records, diff::BlockMap& map) {
    util::ReportStatus(util::DispatcherCode::STATUS_TEXT, util::STATUS_BUILDING);
    util::LogMessage(util::LOG_CREATING_MODIFY);
    util::DebugReport(util::DebugLevel::STEP, "Initialize Data Structures");
    SeedRecordsFromRanges(work, records.List);
    const u32 total = work.Sets[OLD].TotalSize + work.Sets[NEW].TotalSize;
    util::Progress.ProgressTotal = total;
    util::Progress.ProgressWork = total;
    const bool tolerant = IsTolerant(work.Action, work);
    if (Call.CorrectionWidth && tolerant) {
        util::Progress.TwoPassProgress = true;
    }
    util::DebugReport(util::DebugLevel::STEP, "-->Compare Started");
    diff::FileCompareWork(work.Sets, work.Portions, map,
                          diff::CurrentCompareSettings(work.Action.IndexStep, tolerant),
                          records.List, records.Corrections);
    util::DebugReport(util::DebugLevel::STEP, "-->Compare Ended");
}

u16 BehaviourWord(const fileset::ActionEntry& action) {
    return action.BehaviourGiven ? action.Behaviour : Call.DefaultBehaviour;
}

/// Compares the contents and, where they differ and a patch is made, runs the engine into
/// `records` (which stay empty otherwise; they cannot move, so the caller holds them).
void CompareContents(Comparison& work, diff::BlockMap& map, std::optional<Records>& records) {
    util::ReportStatus(util::DispatcherCode::STATUS_TEXT, util::STATUS_COMPARING);
    if (ContentsIdentical(work)) {
        util::LogMessage(util::LOG_CONTENTS_IDENTICAL);
        return;
    }
    if (work.SavedChecksum) {
        fileset::StoreChecksum(work.Files[NEW].back().Existing, *work.SavedChecksum);
        work.Files[NEW].back().Other.Checksum = *work.SavedChecksum;
    }
    work.Flags |= patchfile::PairFlag::CONTENTS;
    util::LogMessage(util::LOG_CONTENTS_DIFFERENT);
    ListFirstDifferences(work);
    if (Call.MakePatch) {
        records.emplace();
        RunEngine(work, *records, map);
    }
}

/// The differences that count under the entry's behaviour word.
struct Changes {
    bool Contents = false;
    bool Names = false;
    bool Dates = false;
    bool Attributes = false;
};

Changes CountedChanges(const Comparison& work, const fileset::ActionEntry& action) {
    const u16 behaviour = BehaviourWord(action);
    const bool datesCount = HasAny(behaviour, settings::BehaviourBit::CHECK_TIME_DATE |
                                                  settings::BehaviourBit::UPDATE_TIME_STAMP);
    const bool attributesCount = HasAny(behaviour, settings::BehaviourBit::CHECK_ATTRIBUTE);
    return Changes{
        .Contents = HasAny(work.Flags, patchfile::PairFlag::CONTENTS),
        .Names = HasAny(work.Flags, patchfile::PairFlag::NAME),
        .Dates = datesCount && HasAny(work.Flags, patchfile::PairFlag::DATE),
        .Attributes = attributesCount && HasAny(work.Flags, patchfile::PairFlag::ATTRIBUTES),
    };
}

/// Logs what changed beside the contents; returns whether anything needs an entry.
bool NeedsEntry(const Changes& changes) {
    if (!changes.Contents) {
        if (changes.Dates) {
            util::LogMessage(util::LOG_DATES_DIFFERENT);
        }
        if (changes.Attributes) {
            util::LogMessage(util::LOG_ATTRIBUTES_DIFFERENT);
        }
    }
    if (!changes.Contents && !changes.Names && !changes.Dates && !changes.Attributes) {
        util::LogMessage(util::LOG_NO_PATCH_NEEDED);
        return false;
    }
    return true;
}

/// The end of every compared action, whether or not it made an entry.
void FreeFileSets(Comparison& work) {
    util::DebugReport(util::DebugLevel::STEP, "Free Up File Contents Data Sets");
    diff::CloseFileSet(work.Sets[OLD]);
    diff::CloseFileSet(work.Sets[NEW]);
    util::DebugReport(util::DebugLevel::STEP, "FileCompare Done");
}

}  // namespace

bool AllNewDataTried(u32 entrySize, u32 newSize) {
    const PercentTerms terms = TermsOf(entrySize, newSize, FallbackTriggerPercent);
    return terms.Part > terms.Whole;
}

bool AllNewDataReplaces(u32 allNewSize, u32 entrySize) {
    const PercentTerms terms = TermsOf(allNewSize, entrySize, FallbackKeepPercent);
    return terms.Part < terms.Whole;
}

EntrySizes FileCompare(const fileset::ActionEntry& action) {
    util::Require(action.EntryType == fileset::SlotType::ACTION_ENTRY, Module);
    // Positions in either side's address space are signed 32-bit numbers.
    for (const settings::Side side : settings::BothSides) {
        fileset::PatchableSideSize(fileset::FilesOf(action, side));
    }
    const u8 ignoredAttributes = static_cast<u8>(
        HasAny(action.ActionFlags, fileset::ActionFlag::VALUE44) ? action.Value44
                                                                 : Call.DefaultValue44);
    Comparison work{action, LoadSides(action)};
    const ScopeGuard release([&] {
        diff::FileCompareCleanup();
        diff::CloseFileSet(work.Sets[OLD]);
        diff::CloseFileSet(work.Sets[NEW]);
    });
    u32 newSize = 0;
    for (const SideFile& file : work.Files[NEW]) {
        newSize = RoundUp(newSize + fileset::PatchableSize(file.Existing), BlockSize);
    }
    diff::BlockMap& map = diff::OpenBlockMap(newSize);
    util::DebugReport(util::DebugLevel::STEP, "Build Portion list for old and new files");
    BuildPortionList(work, OLD, nullptr);
    BuildPortionList(work, NEW, &map);
    EntrySizes sizes{0, work.Sets[NEW].TotalSize};
    std::optional<Records> records;
    CompareContents(work, map, records);
    util::DebugReport(util::DebugLevel::STEP, "Cleanup and free data structures");
    diff::FileCompareCleanup();
    CompareAttributes(work, ignoredAttributes);
    const Changes changes = CountedChanges(work, action);
    if (!NeedsEntry(changes)) {
        FreeFileSets(work);
        return sizes;
    }
    const bool renameOnly = changes.Names && !changes.Contents;
    if (Call.MakePatch) {
        if (renameOnly) {
            util::LogMessage(util::LOG_CREATING_RENAME);
        }
        sizes.PatchSize = changes.Contents
                              ? WriteModifyEntry(work, *records)
                              : WriteChangedRecord(work, nullptr, patchfile::OpenPatchFile());
        patchfile::PatchEntryRecord counted = patchfile::BuildPatchEntry(action);
        patchfile::CountPatchEntry(Call.Totals, counted);
    }
    if (records) {
        util::DebugReport(util::DebugLevel::STEP, "Release Other Swapix Sets");
        records.reset();
    }
    WriteDocEntryRow(action, renameOnly ? DocAction::RENAME : DocAction::MODIFY, sizes);
    FreeFileSets(work);
    return sizes;
}

}  // namespace kolvane::output
