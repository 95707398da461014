// Entries and version records in the file.
//
// An entry: u16 EntryFlags (type in bits 12-15), [bit 1] u16 behaviour, [bit 11] u16 Behaviour2,
// [bit 2] str name, [behaviour bits 6-7] num DirId and, with long names, num DirIdLong, [bit 7]
// num SystemIndex, [bit 8] u16 Value44. A history entry ends with u32 HistoryLength, u16
// VersionCount and 10 zero bytes. The others go on: [bit 9] two str commands, [bit 3] the ranges of
// each side, [behaviour bit 10] u32 Value48, 10 zero bytes, the counts of the type, the items of
// each side, and [ChangeFlags bit 4] the first differences.
//
// A version record has no reserved bytes and no name; its counts and items follow the same rules,
// but that a later modify record of a history entry stores neither its count of old files nor more
// of them than their checksums.
#include "patchfile/entry_writer.h"

#include "patchfile/forms.h"
#include "patchfile/patch_file.h"
#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::patchfile {

namespace {

namespace Level = settings::Level;
using settings::NEW;
using settings::OLD;
using util::AppendLittle;
using util::AppendNumber;
using util::ByteBuffer;
namespace Behaviour = settings::BehaviourBit;

constexpr std::string_view Module = "BUILD/PUTENTRY";

constexpr int TypeShift = 12;
constexpr u16 FlagBits = 0x0FFF;
constexpr u16 VersionKindBits = 0x000F;

// What the single-call formats keep of EntryFlags.
constexpr u16 WideEntryKeeps = 0xFD4B & FlagBits;
constexpr u16 WideEntrySets = EntryFlag::BEHAVIOUR | EntryFlag::BEHAVIOUR2;
constexpr u16 MinimalEntryKeeps = 0xF549 & FlagBits;

constexpr u8 ReadRangeFlag = 0x01;

i32 AsNumber(u32 value) {
    return static_cast<i32>(value);
}

/// The three words as the file stores them, after the format and the level have had their say.
struct EntryWords {
    u16 Flags = 0;
    u16 Behaviour = 0;
    u16 Behaviour2 = 0;
};

EntryWords WordsOf(const PatchEntryRecord& entry, const FileForms& forms) {
    EntryWords words{static_cast<u16>(entry.EntryFlags & FlagBits), entry.EntryFlags2,
                     entry.Behaviour2};
    if (forms.Format == settings::InterfaceFormat::WIDE_ENTRY) {
        words.Behaviour = HasAny(words.Flags, EntryFlag::BEHAVIOUR) ? words.Behaviour : 0;
        words.Behaviour2 = HasAny(words.Flags, EntryFlag::BEHAVIOUR2) ? words.Behaviour2 : 0;
        words.Flags = static_cast<u16>((words.Flags & WideEntryKeeps) | WideEntrySets);
    } else if (forms.Format == settings::InterfaceFormat::MINIMAL_ENTRY) {
        words.Flags &= MinimalEntryKeeps;
    }
    if (forms.Level < Level::BEHAVIOUR2) {
        ClearBits(words.Flags, EntryFlag::BEHAVIOUR2);
    }
    // A behaviour word that is not stored announces nothing.
    if (!HasAny(words.Flags, EntryFlag::BEHAVIOUR)) {
        words.Behaviour = 0;
    }
    if (forms.Level < Level::MEMBERSHIP) {
        ClearBits(words.Behaviour, Behaviour::MEMBERSHIP);
    }
    if (!HasAny(words.Flags, EntryFlag::BEHAVIOUR2)) {
        words.Behaviour2 = 0;
    }
    // Ranges are always stored, and every input name is written as a string.
    if (!entry.Body.Ranges[OLD].empty() || !entry.Body.Ranges[NEW].empty()) {
        SetBits(words.Flags, EntryFlag::RANGES | EntryFlag::INPUT_STRINGS);
    }
    return words;
}

u16 ChangeFlagsAt(u16 changeFlags, const FileForms& forms) {
    if (forms.Level < Level::FIRST_DIFFERENCES) {
        ClearBits(changeFlags, PairFlag::FIRST_DIFFERENCES);
    }
    return changeFlags;
}

void AppendRanges(ByteBuffer& out, const EntryBody& body, const FileForms& forms) {
    for (const settings::Side side : settings::BothSides) {
        AppendNumber(out, AsNumber(static_cast<u32>(body.Ranges[side].size())));
        for (const ByteRangeItem& range : body.Ranges[side]) {
            AppendNumber(out, AsNumber(range.FileIndex));
            AppendNumber(out, AsNumber(range.Position));
            AppendNumber(out, AsNumber(range.Length));
            if (side == NEW) {
                out.push_back(range.IsRead ? ReadRangeFlag : 0);
                if (range.IsRead) {
                    AppendString(out, range.InputFile, forms);
                    AppendNumber(out, AsNumber(range.InputPosition));
                }
            }
        }
    }
}

void AppendFileItem(ByteBuffer& out, const FileItem& item) {
    u8 name[util::ShortNameCapacity] = {};
    util::Require(item.Name.size() <= sizeof name, Module);
    std::copy(item.Name.begin(), item.Name.end(), name);
    util::AppendBytes(out, name);
    AppendLittle<u16>(out, item.Attributes);
    AppendLittle<u32>(out, item.Size);
    AppendLittle<u16>(out, item.Written.Date);
    AppendLittle<u16>(out, item.Written.Time);
    AppendLittle<u8>(out, item.Checksum.Phase31);
    AppendLittle<u8>(out, item.Checksum.Phase30);
    AppendLittle<u32>(out, item.Checksum.Reg31);
    AppendLittle<u32>(out, item.Checksum.Reg30);
}

void AppendLongNamePart(ByteBuffer& out, const FileItem& item, const FileForms& forms) {
    AppendLittle<u16>(out, item.Created.Date);
    AppendLittle<u16>(out, item.Created.Time);
    AppendLittle<u16>(out, item.Accessed.Date);
    AppendLittle<u16>(out, item.Accessed.Time);
    AppendString(out, item.LongName, forms);
}

/// `checksumsOnly` for the old side of a later modify record of a history entry.
void AppendItems(ByteBuffer& out, const EntryBody& body, EntryType type, const FileForms& forms,
                 bool checksumsOnly) {
    for (const settings::Side side : settings::BothSides) {
        const std::vector<FileItem>& items = body.FileItems[side];
        if (forms.Format == settings::InterfaceFormat::MINIMAL_ENTRY) {
            util::Require(items.size() <= 1, Module);
            if (!items.empty()) {
                AppendNumber(out, AsNumber(items[0].Size));
            }
            continue;
        }
        for (const FileItem& item : items) {
            if (checksumsOnly && side == OLD) {
                AppendLittle<u8>(out, item.Checksum.Phase31);
                AppendLittle<u8>(out, item.Checksum.Phase30);
                AppendLittle<u32>(out, item.Checksum.Reg31);
                AppendLittle<u32>(out, item.Checksum.Reg30);
                continue;
            }
            if (type == EntryType::PATCH_TEMP) {
                AppendString(out, util::OemToFN(item.Name), forms);
                AppendNumber(out, AsNumber(item.Size));
            } else {
                AppendFileItem(out, item);
            }
            if (forms.LongNames) {
                AppendLongNamePart(out, item, forms);
            }
        }
    }
}

void AppendFirstDifferences(ByteBuffer& out, const EntryBody& body) {
    AppendNumber(out, AsNumber(static_cast<u32>(body.FirstDifferences.size())));
    for (const FirstDifference& difference : body.FirstDifferences) {
        AppendNumber(out, AsNumber(difference.Offset));
        AppendNumber(out, AsNumber(difference.OldFileIndex));
        out.push_back(difference.OldByte);
        AppendNumber(out, AsNumber(difference.NewFileIndex));
        out.push_back(difference.NewByte);
    }
}

u32 Count(const EntryBody& body, settings::Side side) {
    return static_cast<u32>(body.FileItems[side].size());
}

void AppendLengths(ByteBuffer& out, const EntryBody& body) {
    AppendLittle<u32>(out, body.DataLength);
    AppendLittle<u32>(out, body.StoredLength);
}

/// Which of the optional parts an entry or version record carries.
struct OptionalParts {
    bool Commands = false;
    bool Ranges = false;
    bool Value48 = false;
};

/// The commands, ranges and value 48, each where its flag says so, in this order.
void AppendOptionalParts(ByteBuffer& out, const EntryBody& body, const FileForms& forms,
                         const OptionalParts& parts) {
    if (parts.Commands) {
        AppendPoolString(out, body.DoBefore, forms);
        AppendPoolString(out, body.DoAfter, forms);
    }
    if (parts.Ranges) {
        AppendRanges(out, body, forms);
    }
    if (parts.Value48) {
        AppendLittle<u32>(out, body.Value48);
    }
}

/// The counts of an entry or version record of `kind`, with the ChangeFlags and lengths
/// where it has them; a later modify of a chain leaves out the old count. Returns the
/// ChangeFlags as written.
u16 AppendCounts(ByteBuffer& out, const EntryBody& body, EntryType kind, const FileForms& forms,
                 bool withOldCount) {
    u16 changeFlags = 0;
    switch (kind) {
        case EntryType::PATCH_ADD:
        case EntryType::PATCH_TEMP:
            AppendNumber(out, AsNumber(Count(body, NEW)));
            AppendLengths(out, body);
            break;
        case EntryType::PATCH_DELETE:
            AppendNumber(out, AsNumber(Count(body, OLD)));
            break;
        case EntryType::PATCH_MODIFY:
            changeFlags = ChangeFlagsAt(body.ChangeFlags, forms);
            AppendLittle<u16>(out, changeFlags);
            if (withOldCount) {
                AppendNumber(out, AsNumber(Count(body, OLD)));
            }
            AppendNumber(out, AsNumber(Count(body, NEW)));
            AppendLengths(out, body);
            break;
        default:
            util::InternalError(Module);
    }
    return changeFlags;
}

/// The counts and the rest, from the counts on. Returns the ChangeFlags as written.
u16 AppendEntryTail(ByteBuffer& out, const PatchEntryRecord& entry, const FileForms& forms) {
    const EntryBody& body = entry.Body;
    const u16 changeFlags = AppendCounts(out, body, entry.Type, forms, true);
    AppendItems(out, body, entry.Type, forms, false);
    if (HasAny(changeFlags, PairFlag::FIRST_DIFFERENCES)) {
        AppendFirstDifferences(out, body);
    }
    return changeFlags;
}

void AddAmount(settings::PatchTotals& totals, u32 first, u32 second) {
    totals.SumEntryAmount += first;
    totals.SumEntryAmount2 += second;
    if (static_cast<i32>(first) > static_cast<i32>(totals.MaxEntryAmount)) {
        totals.MaxEntryAmount = first;
    }
}

u32 SideSum(const EntryBody& body, settings::Side side) {
    return static_cast<u32>(SideSize(body, side));
}

bool IsLaterModify(const VersionChain& chain, const PatchVersionRecord& record) {
    return record.Kind == EntryType::PATCH_MODIFY && chain.RecordCount > 0;
}

u16 VersionFlagsOf(const PatchVersionRecord& record, const FileForms& forms) {
    u16 flags =
        static_cast<u16>((record.VersionFlags & ~VersionKindBits) | static_cast<u16>(record.Kind));
    SetBits(flags, VersionFlag::VALUE48,
            record.Body.Value48 != 0 && forms.Level >= Level::MEMBERSHIP);
    SetBits(flags, VersionFlag::INPUT_STRINGS);
    SetBits(flags, VersionFlag::RANGES,
            !record.Body.Ranges[OLD].empty() || !record.Body.Ranges[NEW].empty());
    return flags;
}

}  // namespace

ByteBuffer EncodePatchEntry(const PatchEntryRecord& entry, const FileForms& forms) {
    const EntryWords words = WordsOf(entry, forms);
    ByteBuffer out;
    AppendLittle<u16>(out,
                      static_cast<u16>(static_cast<u16>(entry.Type) << TypeShift | words.Flags));
    if (entry.Type == EntryType::PATCH_END) {
        return out;
    }
    if (HasAny(words.Flags, EntryFlag::BEHAVIOUR)) {
        AppendLittle<u16>(out, words.Behaviour);
    }
    if (HasAny(words.Flags, EntryFlag::BEHAVIOUR2)) {
        AppendLittle<u16>(out, words.Behaviour2);
    }
    if (HasAny(words.Flags, EntryFlag::NAME)) {
        AppendString(out, entry.EntryName, forms);
    }
    if (HasAny(words.Behaviour, Behaviour::DIRECTORY_KIND)) {
        AppendNumber(out, AsNumber(entry.DirId));
        if (forms.LongNames) {
            AppendNumber(out, AsNumber(entry.DirIdLong));
        }
    }
    if (HasAny(words.Flags, EntryFlag::SYSTEM)) {
        AppendNumber(out, AsNumber(entry.SystemIndex));
    }
    if (HasAny(words.Flags, EntryFlag::VALUE44)) {
        AppendLittle<u16>(out, entry.Value44);
    }
    if (entry.Type == EntryType::PATCH_HISTORY) {
        AppendLittle<u32>(out, entry.HistoryLength);
        AppendLittle<u16>(out, entry.VersionCount);
        AppendZeros(out, ReservedEntryBytes);
        return out;
    }
    AppendOptionalParts(out, entry.Body, forms,
                        {.Commands = HasAny(words.Flags, EntryFlag::COMMANDS),
                         .Ranges = HasAny(words.Flags, EntryFlag::RANGES),
                         .Value48 = HasAny(words.Behaviour, Behaviour::MEMBERSHIP)});
    AppendZeros(out, ReservedEntryBytes);
    AppendEntryTail(out, entry, forms);
    return out;
}

void WritePatchEntry(util::Stream& file, const PatchEntryRecord& entry) {
    WritePatchBytes(file, EncodePatchEntry(entry, CurrentForms()));
}

ByteBuffer EncodeVersionRecord(const PatchVersionRecord& record, const VersionChain& chain,
                               const FileForms& forms) {
    const EntryBody& body = record.Body;
    const u16 flags = VersionFlagsOf(record, forms);
    ByteBuffer out;
    AppendLittle<u16>(out, flags);
    AppendOptionalParts(out, body, forms,
                        {.Commands = HasAny(flags, VersionFlag::COMMANDS),
                         .Ranges = HasAny(flags, VersionFlag::RANGES),
                         .Value48 = HasAny(flags, VersionFlag::VALUE48)});
    const bool laterModify = IsLaterModify(chain, record);
    // A version chain holds no temporary files.
    util::Require(record.Kind != EntryType::PATCH_TEMP, Module);
    const u16 changeFlags = AppendCounts(out, body, record.Kind, forms, !laterModify);
    if (laterModify && !HasAny(flags, VersionFlag::OLD_CHECKSUMS)) {
        EntryBody withoutOld = body;
        withoutOld.FileItems[OLD].clear();
        AppendItems(out, withoutOld, record.Kind, forms, false);
    } else {
        AppendItems(out, body, record.Kind, forms, laterModify);
    }
    if (HasAny(changeFlags, PairFlag::FIRST_DIFFERENCES)) {
        AppendFirstDifferences(out, body);
    }
    return out;
}

u32 WriteEntryWithData(util::Stream& file, PatchEntryRecord& entry,
                       const std::function<void(DataStream&)>& produce) {
    const u32 start = PatchPosition(file);
    entry.Body.DataLength = 0;
    entry.Body.StoredLength = 0;
    WritePatchEntry(file, entry);
    const u32 dataStart = PatchPosition(file);
    DataStream stream;
    BeginPatchStream(stream, file);
    produce(stream);
    const StreamLengths lengths = FinishPatchStream(stream);
    const u32 end = PatchPosition(file);
    entry.Body.DataLength = lengths.DataLength;
    entry.Body.StoredLength = lengths.StoredLength;
    // The lengths are fixed-width, so the record covers exactly what it covered before.
    SeekInPatch(file, start);
    WritePatchEntry(file, entry);
    util::Require(PatchPosition(file) == dataStart && end - dataStart == lengths.StoredLength,
                  Module);
    SeekInPatch(file, end);
    return end - start;
}

bool FitsChain(const VersionChain& chain, const PatchVersionRecord& record) {
    return !IsLaterModify(chain, record) ||
           !HasAny(record.VersionFlags, VersionFlag::OLD_CHECKSUMS) ||
           Count(record.Body, OLD) == chain.HistoryOldCount;
}

void WriteVersionRecord(util::Stream& file, const PatchVersionRecord& record, VersionChain& chain) {
    util::Require(FitsChain(chain, record), Module);
    WritePatchBytes(file, EncodeVersionRecord(record, chain, CurrentForms()));
    AdvanceChain(chain, record);
}

void CountPatchEntry(settings::PatchTotals& totals, const PatchEntryRecord& entry) {
    const u32 oldSum = SideSum(entry.Body, OLD);
    const u32 newSum = SideSum(entry.Body, NEW);
    switch (entry.Type) {
        case EntryType::PATCH_END:
            return;
        case EntryType::PATCH_ADD:
        case EntryType::PATCH_TEMP:
            AddAmount(totals, newSum, newSum);
            break;
        case EntryType::PATCH_DELETE:
            AddAmount(totals, oldSum, oldSum);
            break;
        case EntryType::PATCH_MODIFY:
            AddAmount(totals, std::max(oldSum, newSum), oldSum);
            break;
        case EntryType::PATCH_HISTORY:
            break;
    }
    ++totals.EntryCount;
}

void CountVersionRecord(settings::PatchTotals& totals, const PatchVersionRecord& record) {
    const EntryBody& body = record.Body;
    u32 amount = 0;
    switch (record.Kind) {
        case EntryType::PATCH_ADD:
            amount = SideSum(body, NEW);
            break;
        case EntryType::PATCH_DELETE:
            amount = SideSum(body, OLD);
            break;
        case EntryType::PATCH_MODIFY:
            amount = 2 * SideSum(body, NEW);
            break;
        default:
            util::InternalError(Module);
    }
    AddAmount(totals, amount, amount);
}

}  // namespace kolvane::patchfile
