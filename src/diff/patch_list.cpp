#include "diff/patch_list.h"

#include "util/messages.h"

namespace kolvane::diff {

namespace {

using swapix::SXAddress;
using swapix::SXNone;

constexpr std::string_view Module = "BUILD/PLST32";
constexpr u32 KeyFileFactor = 256;

constexpr u32 Operation(ChangeOp op) {
    return static_cast<u32>(op);
}

/// The sign of a 32-bit difference, as the source order compares.
int SignOfDifference(u32 a, u32 b) {
    const auto difference = static_cast<i32>(a - b);
    return (difference > 0) - (difference < 0);
}

int CompareSources(const void* recordBytes, const void* keyBytes) {
    const auto& record = *static_cast<const PatchRecord*>(recordBytes);
    const auto& key = *static_cast<const PatchRecord*>(keyBytes);
    const auto recordKind = static_cast<u32>(record.Kind());
    const auto keyKind = static_cast<u32>(key.Kind());
    if (recordKind != keyKind) {
        return recordKind < keyKind ? -1 : 1;
    }
    int order = 0;
    switch (record.Kind()) {
        case RecordKind::COPY:
            order = SignOfDifference(record.OldOffset, key.OldOffset);
            break;
        case RecordKind::NEW_DATA:
            order = SignOfDifference(record.NewOffset, key.NewOffset);
            break;
        case RecordKind::ZERO_RUN:
            break;
        case RecordKind::BYTE_RUN:
        case RecordKind::WORD_RUN:
        case RecordKind::DWORD_RUN:
            order = SignOfDifference(record.Value, key.Value);
            break;
        default:
            util::InternalError(Module);
    }
    return order != 0 ? order : SignOfDifference(record.Length, key.Length);
}

i32 ListKey(const PatchRecord& record) {
    switch (record.Kind()) {
        case RecordKind::COPY:
        case RecordKind::NEW_DATA:
        case RecordKind::ZERO_RUN:
        case RecordKind::BYTE_RUN:
        case RecordKind::WORD_RUN:
        case RecordKind::DWORD_RUN:
            return static_cast<i32>(record.NewOffset);
        case RecordKind::COPY_DEFINITION:
            return static_cast<i32>(record.Value);
        case RecordKind::CORRECTION_GROUP:
            return static_cast<i32>(record.NewFile * KeyFileFactor + record.Operation());
    }
    util::InternalError(Module);
}

swapix::SXTree SourceTree(PatchList& list) {
    return {&list.Records, CompareSources, 0};
}

/// Links a record into a sorted list, searching from the cursor. A search that moves forward
/// puts the record before records of an equal key, one that moves backward after them.
void InsertSortedRecord(PatchList& list, RecordList& sorted, SXAddress address) {
    PatchRecord record = LoadRecord(list, address);
    const i32 key = ListKey(record);
    SXAddress before = SXNone;  // the record goes after this one
    if (sorted.First != SXNone) {
        const PatchRecord cursor = LoadRecord(list, sorted.Cursor);
        const i32 cursorKey = ListKey(cursor);
        if (cursorKey == key) {
            before = sorted.Cursor;
        } else if (cursorKey < key) {
            before = sorted.Cursor;
            for (SXAddress next = cursor.Next; next != SXNone;) {
                const PatchRecord candidate = LoadRecord(list, next);
                if (ListKey(candidate) >= key) {
                    break;
                }
                before = next;
                next = candidate.Next;
            }
        } else {
            for (SXAddress at = cursor.Prev; at != SXNone;) {
                const PatchRecord candidate = LoadRecord(list, at);
                if (ListKey(candidate) <= key) {
                    before = at;
                    break;
                }
                at = candidate.Prev;
            }
        }
    }
    const SXAddress after = before == SXNone ? sorted.First : LoadRecord(list, before).Next;
    record.Prev = before;
    record.Next = after;
    StoreRecord(list, address, record);
    if (before == SXNone) {
        sorted.First = address;
    } else {
        swapix::SXChange<PatchRecord>(list.Records, before,
                                      [&](PatchRecord& r) { r.Next = address; });
    }
    if (after == SXNone) {
        sorted.Last = address;
    } else {
        swapix::SXChange<PatchRecord>(list.Records, after,
                                      [&](PatchRecord& r) { r.Prev = address; });
    }
    sorted.Cursor = address;
}

RecordList& ListOf(PatchList& list, RecordKind kind) {
    switch (kind) {
        case RecordKind::NEW_DATA:
            return list.LiteralList;
        case RecordKind::COPY_DEFINITION:
            return list.DefinitionList;
        case RecordKind::CORRECTION_GROUP:
            return list.DeltaList;
        default:
            return list.PositionedList;
    }
}

u32 OperationOf(RecordKind kind) {
    switch (kind) {
        case RecordKind::COPY:
            return Operation(ChangeOp::CHG_COPY);
        case RecordKind::NEW_DATA:
            return Operation(ChangeOp::CHG_LITERAL);
        case RecordKind::ZERO_RUN:
            return Operation(ChangeOp::CHG_ZERO);
        case RecordKind::BYTE_RUN:
            return Operation(ChangeOp::CHG_FILL8);
        case RecordKind::WORD_RUN:
            return Operation(ChangeOp::CHG_FILL16);
        case RecordKind::DWORD_RUN:
            return Operation(ChangeOp::CHG_FILL32);
        case RecordKind::CORRECTION_GROUP:
            return 0;
        default:
            util::InternalError(Module);
    }
}

/// Appends a destination to a chain; true when a block was added.
bool AddDestination(PatchList& list, u32 newOffset, PatchRecord& owner) {
    if (owner.LastDest != SXNone) {
        const DestBlock last = swapix::SXLoad<DestBlock>(list.Destinations, owner.LastDest);
        if (last.Count < DestinationsPerBlock) {
            swapix::SXChange<DestBlock>(list.Destinations, owner.LastDest, [&](DestBlock& block) {
                block.Destinations[block.Count++] = newOffset;
            });
            return false;
        }
    }
    DestBlock fresh;
    fresh.Count = 1;
    fresh.Destinations[0] = newOffset;
    SXAddress address = list.FreeBlocks;
    if (address != SXNone) {
        list.FreeBlocks = swapix::SXLoad<DestBlock>(list.Destinations, address).Next;
        swapix::SXChange<DestBlock>(list.Destinations, address,
                                    [&](DestBlock& block) { block = fresh; });
    } else {
        address = swapix::SXAppend(list.Destinations, fresh);
    }
    if (owner.LastDest == SXNone) {
        owner.FirstDest = address;
    } else {
        swapix::SXChange<DestBlock>(list.Destinations, owner.LastDest,
                                    [&](DestBlock& block) { block.Next = address; });
    }
    owner.LastDest = address;
    return true;
}

void CreateObjects(PatchList& list) {
    swapix::SXObjectCreate(list.Records, {.FixedLength = sizeof(PatchRecord)});
    swapix::SXObjectCreate(list.Destinations, {.FixedLength = sizeof(DestBlock)});
}

}  // namespace

PatchList::PatchList() {
    CreateObjects(*this);
}

PatchList::~PatchList() {
    swapix::SXObjectClose(Records);
    swapix::SXObjectClose(Destinations);
}

void ClearPatchList(PatchList& list) {
    swapix::SXObjectClose(list.Records);
    swapix::SXObjectClose(list.Destinations);
    list.PositionedList = {};
    list.DefinitionList = {};
    list.LiteralList = {};
    list.DeltaList = {};
    list.NextCopyId = 0;
    list.SourceRoot = SXNone;
    list.FreeBlocks = SXNone;
    CreateObjects(list);
}

PatchRecord LoadRecord(PatchList& list, SXAddress address) {
    return swapix::SXLoad<PatchRecord>(list.Records, address);
}

void StoreRecord(PatchList& list, SXAddress address, const PatchRecord& record) {
    swapix::SXChange<PatchRecord>(list.Records, address, [&](PatchRecord& r) { r = record; });
}

namespace {

PatchRecord BuildRecord(RecordKind kind, u32 length, u32 value, u32 newOffset,
                        const FileSetPair& sets) {
    PatchRecord built;
    built.Flags = static_cast<u32>(kind) << RecordFlag::KIND_SHIFT | OperationOf(kind);
    built.Length = length;
    built.NewOffset = newOffset;
    const FileSet& fresh = sets[settings::NEW];
    if (!fresh.FileStarts.empty()) {
        built.NewFile = static_cast<u16>(FileIndexAt(fresh, newOffset));
        built.NewPosition = newOffset - fresh.FileStarts[built.NewFile];
    }
    if (kind == RecordKind::COPY) {
        const FileSet& old = sets[settings::OLD];
        built.OldOffset = value;
        if (!old.FileStarts.empty()) {
            built.OldFile = static_cast<u16>(FileIndexAt(old, value));
            built.OldPosition = value - old.FileStarts[built.OldFile];
        }
    } else if (kind != RecordKind::NEW_DATA && kind != RecordKind::CORRECTION_GROUP) {
        built.Value = kind == RecordKind::ZERO_RUN ? 0 : value;
    }
    return built;
}

SXAddress AddSource(PatchList& list, RecordKind kind, PatchRecord& built, u32 newOffset);

}  // namespace

SXAddress AddPatchRecord(PatchList& list, RecordKind kind, u32 length, u32 value, u32 newOffset,
                         const FileSetPair& sets) {
    if (kind == RecordKind::COPY_DEFINITION || static_cast<u8>(kind) == 2 ||
        static_cast<u8>(kind) > static_cast<u8>(RecordKind::CORRECTION_GROUP)) {
        util::InternalError(Module);
    }
    PatchRecord built = BuildRecord(kind, length, value, newOffset, sets);
    if (kind == RecordKind::CORRECTION_GROUP) {
        const SXAddress address = swapix::SXAppend(list.Records, built);
        InsertSortedRecord(list, list.DeltaList, address);
        return address;
    }
    return AddSource(list, kind, built, newOffset);
}

SXAddress AddCorrectionGroup(PatchList& list, ChangeOp op, u32 value, u32 firstItem, u32 itemCount,
                             u32 newOffset, const FileSetPair& sets) {
    // The list is sorted by the opcode too, so the record has it before it goes in.
    PatchRecord built = BuildRecord(RecordKind::CORRECTION_GROUP, 0, 0, newOffset, sets);
    built.Flags |= static_cast<u32>(op);
    built.Value = value;
    built.FirstDest = firstItem;
    built.LastDest = itemCount;
    const SXAddress address = swapix::SXAppend(list.Records, built);
    InsertSortedRecord(list, list.DeltaList, address);
    return address;
}

namespace {

SXAddress AddSource(PatchList& list, RecordKind kind, PatchRecord& built, u32 newOffset) {
    const swapix::SXTreeResult found =
        swapix::SXTreeLookup(list.SourceRoot, SourceTree(list), &built, true);
    if (found.Inserted) {
        InsertSortedRecord(list, ListOf(list, kind), found.Address);
        return found.Address;
    }
    PatchRecord source = LoadRecord(list, found.Address);
    const bool becomesGroup = !HasAny(source.Flags, RecordFlag::SHARED_SOURCE);
    if (becomesGroup) {
        if (source.Kind() == RecordKind::COPY) {
            source.Value = list.NextCopyId++;
            source.Flags =
                (source.Flags & ~RecordFlag::OPERATION) | Operation(ChangeOp::CHG_REPEAT);
        }
        source.Flags |= RecordFlag::SHARED_SOURCE;
        source.FirstDest = SXNone;
        source.LastDest = SXNone;
        AddDestination(list, source.NewOffset, source);
    }
    AddDestination(list, newOffset, source);
    StoreRecord(list, found.Address, source);
    if (kind == RecordKind::COPY) {
        built.Flags = (built.Flags & ~RecordFlag::OPERATION) | Operation(ChangeOp::CHG_REPEAT);
        built.Value = source.Value;
    }
    const SXAddress use = swapix::SXAppend(list.Records, built);
    InsertSortedRecord(list, ListOf(list, kind), use);
    if (becomesGroup && kind == RecordKind::COPY) {
        PatchRecord definition = built;
        definition.Flags = static_cast<u32>(RecordKind::COPY_DEFINITION) << RecordFlag::KIND_SHIFT |
                           Operation(ChangeOp::CHG_DEFINE_COPY);
        const SXAddress address = swapix::SXAppend(list.Records, definition);
        InsertSortedRecord(list, list.DefinitionList, address);
    }
    return found.Address;
}

}  // namespace

void WalkRecordList(PatchList& list, const RecordList& records,
                    const std::function<bool(const PatchRecord&, SXAddress)>& visit) {
    for (SXAddress at = records.First; at != SXNone;) {
        const PatchRecord record = LoadRecord(list, at);
        if (!visit(record, at)) {
            return;
        }
        at = record.Next;
    }
}

void WalkSources(PatchList& list, const std::function<void(const PatchRecord&)>& visit) {
    swapix::SXTreeWalk(list.SourceRoot, SourceTree(list), [&](const void* record, SXAddress) {
        const PatchRecord copy = *static_cast<const PatchRecord*>(record);
        visit(copy);
        return true;
    });
}

void WalkDestinations(PatchList& list, const PatchRecord& source,
                      const std::function<void(u32 newOffset)>& visit) {
    if (!HasAny(source.Flags, RecordFlag::SHARED_SOURCE)) {
        visit(source.NewOffset);
        return;
    }
    for (SXAddress at = source.FirstDest; at != SXNone;) {
        const DestBlock block = swapix::SXLoad<DestBlock>(list.Destinations, at);
        for (u16 i = 0; i < block.Count; ++i) {
            visit(block.Destinations[i]);
        }
        at = block.Next;
    }
}

}  // namespace kolvane::diff
