// From an action of the action list to the record of its entry.
#include "fileset/byte_handling.h"
#include "fileset/existing.h"
#include "patchfile/entry_writer.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::patchfile {

namespace {

using fileset::ActionCode;
using fileset::ActionEntry;
using fileset::ByteHandling;
using fileset::FileEntry;
using settings::NEW;
using settings::OLD;
using settings::Side;
namespace ActionFlag = fileset::ActionFlag;

constexpr std::string_view Module = "BUILD/PUTENTRY";

constexpr u16 FlagsOfEveryEntry = EntryFlag::BYTE_CHECKSUMS | EntryFlag::INPUT_STRINGS;

void CopyActionSettings(const ActionEntry& action, PatchEntryRecord& entry) {
    if (HasAny(action.ActionFlags, ActionFlag::NAME_GIVEN)) {
        SetBits(entry.EntryFlags, EntryFlag::NAME);
        entry.EntryName = action.Name;
    }
    if (HasAny(action.Behaviour, settings::BehaviourBit::DIRECTORY_KIND)) {
        entry.DirId = action.DirId;
        entry.DirIdLong = action.DirIdLong;
    }
    if (HasAny(action.ActionFlags, ActionFlag::SYSTEM)) {
        SetBits(entry.EntryFlags, EntryFlag::SYSTEM);
        entry.SystemIndex = action.SystemIndex;
    }
    if (HasAny(action.ActionFlags, ActionFlag::VALUE44)) {
        SetBits(entry.EntryFlags, EntryFlag::VALUE44);
        entry.Value44 = action.Value44;
    }
    if (action.BehaviourGiven) {
        SetBits(entry.EntryFlags, EntryFlag::BEHAVIOUR);
        entry.EntryFlags2 = action.Behaviour;
    }
    if (action.Behaviour2Given) {
        SetBits(entry.EntryFlags, EntryFlag::BEHAVIOUR2);
        entry.Behaviour2 = action.Behaviour2;
    }
}

ByteRangeItem RangeItem(u32 fileIndex, u32 position, u32 length) {
    return {.FileIndex = fileIndex, .Position = position, .Length = length};
}

/// Old side: IGNORE, then RETAIN. New side: READ, then RETAIN at its new position.
std::vector<ByteRangeItem> RangeItems(const FileEntry& file, Side side, u32 fileIndex) {
    std::vector<ByteRangeItem> items;
    const settings::ByteHandlingLists& lists = file.ByteHandling;
    if (side == OLD) {
        for (const ByteHandling& range : fileset::RangesOf(lists.Ignore)) {
            items.push_back(RangeItem(fileIndex, range.Position, range.Length));
        }
    } else {
        for (const ByteHandling& range : fileset::RangesOf(lists.Read)) {
            ByteRangeItem item = RangeItem(fileIndex, range.Position, range.Length);
            item.IsRead = true;
            item.InputPosition = range.InputPosition;
            item.InputFile = range.InputFile;
            items.push_back(item);
        }
    }
    for (const ByteHandling& range : fileset::RangesOf(lists.Retain)) {
        items.push_back(RangeItem(fileIndex, range.PositionOn(side), range.Length));
    }
    return items;
}

FileItem ExistingItem(fileset::ExistingPos existing) {
    const fileset::ExistingOther other = fileset::LoadExisting(existing);
    FileItem item{.Name = std::string(other.Name, strnlen(other.Name, sizeof other.Name)),
                  .Attributes = other.Attributes,
                  .Size = other.Size,
                  .Written = other.Written,
                  .Checksum = other.Checksum};
    if (settings::Call.LongNamesInPatch) {
        fileset::LongNameInfo info = fileset::LoadLongName(existing);
        item.Created = info.Created;
        item.Accessed = info.Accessed;
        item.LongName = std::move(info.LongName);
    }
    return item;
}

[[noreturn]] void TempFileVanished(const FNString& path) {
    util::PrintError(util::ERR_OPEN_ORIGINAL, {path});
}

/// The name by which a directory listing knows the file: its short name, or else its long one.
FNString ListedName(const FNString& path) {
    util::FindState found;
    if (!util::FNfindfirst(path, FileAttribute::HIDDEN | FileAttribute::SYSTEM, found)) {
        TempFileVanished(path);
    }
    const FindData data = found.Data;
    util::FNfindclose(found);
    const FNCHAR* name = data.ShortName[0] != 0 ? data.ShortName : data.Name;
    return FNString(name, std::char_traits<FNCHAR>::length(name));
}

u32 MeasuredSize(const FNString& path) {
    util::Stream file = util::FNfopen(path, platform::OpenMode::READ);
    const std::optional<u64> size = file.IsOpen() ? file.Size() : std::nullopt;
    if (!size) {
        TempFileVanished(path);
    }
    if (*size > util::MaxFileSize) {
        util::PrintError(util::ERR_FORMAT_LIMIT, {"bytes in one file", util::MaxFileSize});
    }
    return static_cast<u32>(*size);
}

FileItem TempFileItem(const FileEntry& file) {
    const FNString path = file.SpecName;
    const FNString lastComponent(util::FNnamePart(path));
    const bool longNames = settings::Call.LongNamesInPatch;
    FileItem item{
        .Name = util::FNtoOem(util::ToUpper(longNames ? ListedName(path) : lastComponent)),
        .Size = MeasuredSize(path)};
    if (longNames) {
        item.LongName = lastComponent;
    }
    return item;
}

void AddSide(const ActionEntry& action, Side side, PatchEntryRecord& entry) {
    u32 fileIndex = 0;
    for (const FileEntry& file : fileset::FilesOf(action, side)) {
        if (file.Existing == swapix::SXNone) {
            entry.Body.FileItems[side].push_back(TempFileItem(file));
        } else {
            entry.Body.FileItems[side].push_back(ExistingItem(file.Existing));
            std::vector<ByteRangeItem> ranges = RangeItems(file, side, fileIndex);
            if (!ranges.empty()) {
                SetBits(entry.EntryFlags, EntryFlag::RANGES);
                entry.Body.Ranges[side].insert(entry.Body.Ranges[side].end(), ranges.begin(),
                                               ranges.end());
            }
        }
        ++fileIndex;
    }
}

EntryType TypeOf(const ActionEntry& action) {
    if (action.Code == ActionCode::ACTION_TEMP) {
        return EntryType::PATCH_TEMP;
    }
    if (action.ListHeaders[OLD].IsEmpty()) {
        return EntryType::PATCH_ADD;
    }
    if (action.ListHeaders[NEW].IsEmpty()) {
        return EntryType::PATCH_DELETE;
    }
    // An add over existing files adds the new ones whatever the old ones hold.
    return action.AddCheck ? EntryType::PATCH_ADD : EntryType::PATCH_MODIFY;
}

}  // namespace

PatchEntryRecord BuildPatchEntry(const ActionEntry& action) {
    const bool isTemp = action.Code == ActionCode::ACTION_TEMP;
    const bool isHistory = action.Code == ActionCode::ACTION_HISTORY;
    util::Require(action.EntryType == fileset::SlotType::ACTION_ENTRY &&
                      (action.Code == ActionCode::ACTION_COMPARE || isTemp || isHistory),
                  Module);
    PatchEntryRecord entry;
    if (!isTemp) {
        CopyActionSettings(action, entry);
    }
    entry.Body.Value48 = action.Value48;
    if (isHistory) {
        entry.Type = EntryType::PATCH_HISTORY;
        return entry;
    }
    if (!isTemp && HasAny(action.ActionFlags, ActionFlag::COMMANDS)) {
        SetBits(entry.EntryFlags, EntryFlag::COMMANDS);
        entry.Body.DoBefore = action.DoBefore;
        entry.Body.DoAfter = action.DoAfter;
    }
    SetBits(entry.EntryFlags, EntryFlag::RAW_DATA, !settings::Call.Compress);
    SetBits(entry.EntryFlags, FlagsOfEveryEntry);
    entry.Type = TypeOf(action);
    for (const Side side : settings::BothSides) {
        const bool dropped = side == OLD && entry.Type == EntryType::PATCH_ADD;
        if (!dropped) {
            AddSide(action, side, entry);
        }
    }
    return entry;
}

}  // namespace kolvane::patchfile
