#include "diff/block_map.h"

#include <algorithm>

#include "diff/mapped_file.h"
#include "settings/open_resources.h"
#include "settings/options.h"
#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::diff {

namespace {

constexpr std::string_view Module = "BUILD/FC32WORK";
/// The files of ScratchPrefix.
constexpr FNStringView StalePattern = u"\\kmd*.tmp";

/// Entries per chunk; a view holds the chunk of the entry asked for and one on either side, so
/// that the walks forward and backward, and short looks ahead, seldom move it.
constexpr u32 ChunkEntries = 256 * KiB;
constexpr u32 ChunksInView = 3;

BlockMap TheMap;

/// The folder of the host's swap file, when it names one; else the system's temporary folder.
std::optional<FNString> ScratchFolder() {
    const FNString& swap = settings::Process.SwapFilePath;
    const std::size_t slash = swap.rfind(u'\\');
    if (!swap.empty() && slash != FNString::npos) {
        // A backslash that is the first character or follows a colon names a root, and stays.
        const bool isRoot = slash == 0 || swap[slash - 1] == u':';
        return swap.substr(0, isRoot ? slash + 1 : slash);
    }
    return platform::TempFolder();
}

FNString JoinName(FNStringView folder, FNStringView name) {
    FNString joined(folder);
    if (!joined.empty() && joined.back() != u'\\') {
        joined += u'\\';
    }
    joined += name;
    return joined;
}

/// Deletes scratch files that earlier builds left behind. A build holds each of its scratch files
/// open from the moment it makes it, without sharing deletion, so the sweep cannot delete them.
void SweepStaleScratch(const FNString& folder) {
    FNString pattern = folder;
    if (!pattern.empty() && pattern.back() == u'\\') {
        pattern.pop_back();
    }
    pattern += StalePattern;
    util::FindState search;
    if (!util::FNfindfirst(pattern, 0, search)) {
        return;
    }
    do {
        util::FNremove(JoinName(folder, search.Data.Name));
    } while (util::FNfindnext(search));
    util::FNfindclose(search);
}

/// In the scratch folder, or else in the system's temporary folder. When neither can have it,
/// the call ends with the first folder's failure.
util::ScratchFile MakeScratchFile(u64 bytes) {
    const std::optional<FNString> folder = ScratchFolder();
    u32 error = platform::LastError();
    if (folder) {
        SweepStaleScratch(*folder);
        if (auto made = MakeScratchFileIn(*folder)) {
            return std::move(*made);
        }
        error = platform::LastError();
    }
    if (const auto temp = platform::TempFolder()) {
        if (auto made = MakeScratchFileIn(*temp)) {
            return std::move(*made);
        }
    }
    ReportScratchFolderFailure(folder, bytes, error);
}

void MoveView(BlockMap& map, u32 index) {
    map.View.reset();
    map.ViewCount = 0;
    const u32 chunk = index / ChunkEntries;
    const u32 first = (chunk == 0 ? 0 : chunk - 1) * ChunkEntries;
    const u32 count = std::min<u64>(u64{ChunksInView} * ChunkEntries, map.EntryCount - first);
    map.View = platform::MapView(map.Mapping, u64{first} * sizeof(BlockMatch),
                                 std::size_t{count} * sizeof(BlockMatch), true);
    if (!map.View) {
        ReportMappingFailure();
    }
    map.ViewFirst = first;
    map.ViewCount = count;
}

BlockMatch* EntryAt(BlockMap& map, u32 index) {
    util::Require(index < map.EntryCount, Module);
    if (map.ViewCount == 0 || index < map.ViewFirst || index - map.ViewFirst >= map.ViewCount) {
        MoveView(map, index);
    }
    return reinterpret_cast<BlockMatch*>(map.View.get()) + (index - map.ViewFirst);
}

/// The first block of a marked stretch records the stretch's length.
void MarkBlock(BlockMatch& entry, BlockMark mark, u32 oldOffset) {
    entry.BackwardLength =
        (IsMark(entry.BackwardLength) ? entry.BackwardLength : MarkBase) | static_cast<u32>(mark);
    entry.OldOffset = oldOffset;
}

}  // namespace

BlockMap& OpenBlockMap(u32 newSize) {
    FileCompareCleanup();
    const u32 entries = BlockMapEntries(newSize);
    const u64 bytes = u64{entries} * sizeof(BlockMatch);
    TheMap.Scratch = MakeScratchFile(bytes);
    settings::MarkOpen(settings::OpenResource::OPEN_COMPARE_SCRATCH, FileCompareCleanup);
    util::DebugReport(util::DebugLevel::SCRATCH_NAME, "%s", {TheMap.Scratch.Name});
    // A fresh file grows with zeros.
    TheMap.Mapping = platform::CreateMapping(TheMap.Scratch.File, bytes, true);
    if (!TheMap.Mapping) {
        const u32 error = platform::LastError();
        const FNString name = TheMap.Scratch.Name;
        FileCompareCleanup();
        ReportScratchFailure(name, bytes, error);
    }
    TheMap.EntryCount = entries;
    return TheMap;
}

void FileCompareCleanup() noexcept {
    TheMap.View.reset();
    TheMap.Mapping.reset();
    TheMap.ViewCount = 0;
    TheMap.EntryCount = 0;
    if (!TheMap.Scratch.Name.empty()) {
        util::FNremoveScratch(TheMap.Scratch);
        settings::MarkClosed(settings::OpenResource::OPEN_COMPARE_SCRATCH);
    }
}

BlockMatch LoadBlock(BlockMap& map, u32 index) {
    return *EntryAt(map, index);
}

void StoreBlock(BlockMap& map, u32 index, const BlockMatch& entry) {
    *EntryAt(map, index) = entry;
}

void MarkFirstBlock(BlockMap& map, u32 newOffset) {
    BlockMatch* entry = EntryAt(map, newOffset / BlockSize);
    entry->BackwardLength = MarkBase | static_cast<u32>(BlockMark::FIRST_OF_FILE);
}

void MarkRange(BlockMap& map, BlockMark mark, u32 newOffset, u32 length, u32 oldOffset) {
    util::Require(length != 0, Module);
    const u32 first = newOffset / BlockSize;
    const u32 last = static_cast<u32>((u64{newOffset} + length - 1) / BlockSize);
    const u32 blocks = last - first + 1;
    const BlockMatch lastEntry = LoadBlock(map, last);
    u32 stretch = BlockSize * blocks;
    if (IsMark(lastEntry.BackwardLength) && lastEntry.ForwardLength != 0) {
        stretch = lastEntry.ForwardLength + BlockSize * (blocks - 1);
    }
    for (u32 index = first; index <= last; ++index) {
        MarkBlock(*EntryAt(map, index), mark, oldOffset);
    }
    EntryAt(map, first)->ForwardLength = stretch;
}

}  // namespace kolvane::diff
