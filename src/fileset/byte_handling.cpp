// The byte-handling records: IGNORE, READ and RETAIN ranges of one file or of one statement.
//
// A list is extended by linking from its last record, and copies of a list share its records. So
// a file that must extend a shared list (with its bind-data ranges) first gets a list of its own.
// Ranges are kept as given, also where they reach past their file: readers cut them to the file.
#include <map>

#include "fileset/actions_store.h"
#include "fileset/byte_handling_store.h"
#include "fileset/existing_store.h"
#include "settings/options.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::fileset {

namespace {

constexpr std::string_view Module = "BUILD/BYTEHAND";
constexpr std::string_view ActionsModule = "BUILD/ACTIONS";

/// The stored length of IGNORE and RETAIN records.
constexpr u16 FixedRecordSize = 28;
/// Records are stored at lengths rounded up to this.
constexpr u16 RecordAlignment = 4;

/// READ records: the fixed fields and the name with its terminator, with two bytes to spare.
constexpr u16 ReadRecordSize(std::size_t nameLength) {
    return static_cast<u16>(2 * (nameLength + 14));
}

settings::ListHeader& ListOf(settings::ByteHandlingLists& lists, ByteHandlingType type) {
    switch (type) {
        case ByteHandlingType::BYTE_HANDLING_IGNORE:
            return lists.Ignore;
        case ByteHandlingType::BYTE_HANDLING_READ:
            return lists.Read;
        case ByteHandlingType::BYTE_HANDLING_RETAIN:
            return lists.Retain;
    }
    util::InternalError(Module);
}

StoredByteHandling Pack(const ByteHandling& range) {
    StoredByteHandling stored;
    stored.Type = range.Type;
    stored.Position = range.Position;
    stored.Length = range.Length;
    stored.RecordSize = FixedRecordSize;
    switch (range.Type) {
        case ByteHandlingType::BYTE_HANDLING_IGNORE:
            break;
        case ByteHandlingType::BYTE_HANDLING_READ: {
            const FNStringView name = util::FNnamePart(range.InputFile);
            stored.Tail.Read.InputPosition = range.InputPosition;
            util::CopyName(stored.Tail.Read.InputFile, name);
            stored.RecordSize = ReadRecordSize(name.size());
            break;
        }
        case ByteHandlingType::BYTE_HANDLING_RETAIN:
            stored.Tail.Retain.HasNewPosition = range.NewPosition != range.Position;
            stored.Tail.Retain.NewPosition = range.NewPosition;
            break;
        default:
            util::InternalError(Module);
    }
    return stored;
}

ByteHandling Unpack(const StoredByteHandling& stored) {
    ByteHandling range{.Type = stored.Type, .Position = stored.Position, .Length = stored.Length};
    range.NewPosition = stored.Position;
    if (stored.Type == ByteHandlingType::BYTE_HANDLING_READ) {
        range.InputPosition = stored.Tail.Read.InputPosition;
        const FNCHAR* name = stored.Tail.Read.InputFile;
        range.InputFile = FNString(name, std::char_traits<FNCHAR>::length(name));
    } else if (stored.Type == ByteHandlingType::BYTE_HANDLING_RETAIN &&
               stored.Tail.Retain.HasNewPosition) {
        range.NewPosition = stored.Tail.Retain.NewPosition;
    }
    return range;
}

StoredByteHandling LoadRecord(SXAddress record) {
    StoredByteHandling stored;
    swapix::SXInspect<StoredByteHandling>(
        Data.ByteHandlingSet, record, [&](const StoredByteHandling& r) {
            const std::size_t size = std::min<std::size_t>(
                RoundUp<std::size_t>(r.RecordSize, RecordAlignment), sizeof stored);
            std::memcpy(static_cast<void*>(&stored), &r, size);
        });
    return stored;
}

void Append(settings::ListHeader& list, StoredByteHandling stored) {
    stored.Next = SXNone;
    SXAddress address = SXNone;
    const u16 length = RoundUp<u16>(stored.RecordSize, RecordAlignment);
    std::memcpy(swapix::SXRecordAlloc(Data.ByteHandlingSet, length, address), &stored, length);
    if (list.Last == SXNone) {
        list.First = address;
    } else {
        swapix::SXChange<StoredByteHandling>(
            Data.ByteHandlingSet, list.Last,
            [&](StoredByteHandling& last) { last.Next = address; });
    }
    list.Last = address;
}

std::vector<StoredByteHandling> RecordsOf(const settings::ListHeader& list) {
    std::vector<StoredByteHandling> records;
    for (SXAddress record = list.First; record != SXNone; record = records.back().Next) {
        records.push_back(LoadRecord(record));
    }
    return records;
}

std::string_view StatementWord(ByteHandlingType type) {
    switch (type) {
        case ByteHandlingType::BYTE_HANDLING_IGNORE:
            return "IGNOREBYTES";
        case ByteHandlingType::BYTE_HANDLING_READ:
            return "READBYTES";
        case ByteHandlingType::BYTE_HANDLING_RETAIN:
            break;
    }
    return "RETAINBYTES";
}

/// Covered stretches of one side, by start; they never overlap.
using Coverage = std::map<u64, u64>;

/// The parts of [start, end) that no earlier range covers, which it then covers.
std::vector<std::pair<u64, u64>> Uncovered(Coverage& covered, u64 start, u64 end) {
    std::vector<std::pair<u64, u64>> pieces;
    u64 at = start;
    auto next = covered.upper_bound(start);
    if (next != covered.begin()) {
        const auto before = std::prev(next);
        at = std::max(at, before->second);
    }
    for (; at < end && next != covered.end() && next->first < end; ++next) {
        if (next->first > at) {
            pieces.emplace_back(at, next->first);
        }
        at = std::max(at, next->second);
    }
    if (at < end) {
        pieces.emplace_back(at, end);
    }
    for (const auto& piece : pieces) {
        covered[piece.first] = piece.second;
    }
    return pieces;
}

}  // namespace

u16 ByteHandlingRecordLength(const void* record) {
    u16 size;
    std::memcpy(&size, static_cast<const u8*>(record) + offsetof(StoredByteHandling, RecordSize),
                sizeof size);
    return RoundUp<u16>(size, RecordAlignment);
}

void AddByteHandling(settings::ByteHandlingLists& lists, const ByteHandling& range) {
    Append(ListOf(lists, range.Type), Pack(range));
}

std::vector<ByteHandling> RangesOf(const settings::ListHeader& list) {
    std::vector<ByteHandling> ranges;
    for (const StoredByteHandling& record : RecordsOf(list)) {
        ranges.push_back(Unpack(record));
    }
    return ranges;
}

std::vector<ByteHandling> RangesOnSide(const settings::ByteHandlingLists& lists,
                                       settings::Side side) {
    std::vector<ByteHandling> given = RangesOf(side == settings::OLD ? lists.Ignore : lists.Read);
    for (ByteHandling& range : RangesOf(lists.Retain)) {
        given.push_back(std::move(range));
    }
    Coverage covered;
    std::vector<ByteHandling> ranges;
    for (const ByteHandling& range : given) {
        const u64 start = range.PositionOn(side);
        for (const auto& [from, to] : Uncovered(covered, start, start + range.Length)) {
            ByteHandling piece = range;
            const u32 shift = static_cast<u32>(from - start);
            piece.Position += shift;
            piece.NewPosition += shift;
            piece.InputPosition += range.Type == ByteHandlingType::BYTE_HANDLING_READ ? shift : 0;
            piece.Length = static_cast<u32>(to - from);
            ranges.push_back(std::move(piece));
        }
    }
    return ranges;
}

settings::ListHeader CopyByteHandlingList(const settings::ListHeader& list) {
    settings::ListHeader copy;
    for (const StoredByteHandling& record : RecordsOf(list)) {
        Append(copy, record);
    }
    return copy;
}

void AddIgnoreRange(settings::ListHeader& ignore, u32 position, u32 length) {
    Append(ignore, Pack({.Type = ByteHandlingType::BYTE_HANDLING_IGNORE,
                         .Position = position,
                         .Length = length,
                         .NewPosition = position}));
}

bool CheckByteHandlingRanges(ActionPos fileEntry, settings::Side side) {
    const FileEntry file = LoadFileEntry(fileEntry);
    util::Require(file.Existing != SXNone, ActionsModule);
    const u32 size = LoadOther(file.Existing).Size;
    const settings::ByteHandlingLists& lists = file.ByteHandling;
    std::vector<ByteHandling> ranges = RangesOf(side == settings::OLD ? lists.Ignore : lists.Read);
    const ByteHandlingType first = side == settings::OLD ? ByteHandlingType::BYTE_HANDLING_IGNORE
                                                         : ByteHandlingType::BYTE_HANDLING_READ;
    const std::size_t firstCount = ranges.size();
    for (ByteHandling& range : RangesOf(lists.Retain)) {
        ranges.push_back(std::move(range));
    }
    bool fits = true;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const ByteHandling& range = ranges[i];
        util::Require(
            range.Type == (i < firstCount ? first : ByteHandlingType::BYTE_HANDLING_RETAIN),
            ActionsModule);
        // In 64 bits, so that no sum wraps past the check.
        const u64 start = range.PositionOn(side);
        if (start + range.Length > size) {
            util::PrintWarning(util::WARN_INVALID_RANGE,
                               {StatementWord(range.Type), static_cast<u32>(start), range.Length,
                                ExistingFullPathLong(file.Existing), size});
            fits = false;
        }
    }
    return fits;
}

}  // namespace kolvane::fileset
