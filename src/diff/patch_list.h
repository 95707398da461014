// The change records of one comparison, sorted by destination and grouped by source.
//
// Four lists keep the records in the order that the change stream wants: positioned records
// (copies, uses of copy groups, runs) and new data by NewOffset, copy-group definitions by
// CopyId, correction groups by new file and then opcode. A tree of distinct sources finds a source
// that is used again: a copy used at several places becomes a copy group, with one definition and
// one use record per place, and the tree record keeps the chain of all its destinations.
#pragma once

#include <functional>

#include "diff/file_set.h"
#include "swapix/tree.h"

namespace kolvane::diff {

enum class RecordKind : u8 {
    COPY = 0,
    NEW_DATA = 1,
    ZERO_RUN = 3,
    BYTE_RUN,
    WORD_RUN,
    DWORD_RUN,
    COPY_DEFINITION,
    CORRECTION_GROUP
};

/// The opcodes of the change stream that the records stand for.
enum class ChangeOp : u8 {
    CHG_END = 1,
    CHG_GROUP = 2,
    CHG_COPY = 3,
    CHG_COPY_AT = 4,
    CHG_LITERAL = 5,
    CHG_DEFINE_COPY = 8,
    CHG_REPEAT = 9,
    CHG_REPEAT_AT = 10,
    CHG_ZERO = 11,
    CHG_ZERO_AT = 12,
    CHG_ADD_BYTES = 13,
    CHG_ADD_VALUE8 = 14,
    CHG_ADD_VALUE16 = 15,
    CHG_ADD_VALUE32 = 16,
    CHG_FILL8 = 17,
    CHG_FILL16 = 18,
    CHG_FILL32 = 19,
    CHG_FILL8_AT = 20,
    CHG_FILL16_AT = 21,
    CHG_FILL32_AT = 22
};
/// The form of a positioned opcode that carries a distance first.
inline constexpr u8 AtFormStep = 1;
inline constexpr u8 FillAtFormStep = 3;

namespace RecordFlag {
inline constexpr u32 OPERATION = 0x00FF;
inline constexpr u32 KIND = 0x0F00;
inline constexpr int KIND_SHIFT = 8;
inline constexpr u32 SHARED_SOURCE = 0x1000;  ///< the source has several destinations
}  // namespace RecordFlag

#pragma pack(push, 2)
struct PatchRecord {
    swapix::SXTreeLink Link;
    u32 Flags = 0;
    swapix::SXAddress Next = swapix::SXNone;
    swapix::SXAddress Prev = swapix::SXNone;
    u32 Length = 0;
    u32 OldOffset = 0;
    u32 NewOffset = 0;
    u16 OldFile = 0;
    u32 OldPosition = 0;
    u16 NewFile = 0;
    u32 NewPosition = 0;
    u32 Value = 0;  ///< runs: the pattern; copies: the CopyId; correction groups: their value
    u32 FirstDest = swapix::SXNone;  ///< correction groups: the first member's index
    u32 LastDest = swapix::SXNone;   ///< correction groups: the member count
    u8 Spare[6] = {};

    RecordKind Kind() const {
        return static_cast<RecordKind>((Flags & RecordFlag::KIND) >> RecordFlag::KIND_SHIFT);
    }
    u8 Operation() const { return static_cast<u8>(Flags & RecordFlag::OPERATION); }
};
#pragma pack(pop)
static_assert(sizeof(PatchRecord) == 64);

inline constexpr u32 DestinationsPerBlock = 8;

#pragma pack(push, 2)
struct DestBlock {
    u16 Count = 0;
    swapix::SXAddress Next = swapix::SXNone;
    u32 Destinations[DestinationsPerBlock] = {};
};
#pragma pack(pop)
static_assert(sizeof(DestBlock) == 38);

struct RecordList {
    swapix::SXAddress First = swapix::SXNone;
    swapix::SXAddress Last = swapix::SXNone;
    swapix::SXAddress Cursor = swapix::SXNone;
};

/// Starts empty, and gives its store objects back when it goes.
struct PatchList {
    PatchList();
    ~PatchList();
    PatchList(const PatchList&) = delete;
    PatchList& operator=(const PatchList&) = delete;

    swapix::SXObject Records;
    RecordList PositionedList;
    RecordList DefinitionList;
    RecordList LiteralList;
    RecordList DeltaList;
    u32 NextCopyId = 0;
    swapix::SXAddress SourceRoot = swapix::SXNone;
    swapix::SXObject Destinations;
    swapix::SXAddress FreeBlocks = swapix::SXNone;
};

/// Forgets every record; the list is as new.
void ClearPatchList(PatchList& list);

/// `value` is the old offset of a copy, or the first 32 bits of a run. Returns the record that
/// stands for the source: the tree's record, or for a correction group the new record.
swapix::SXAddress AddPatchRecord(PatchList& list, RecordKind kind, u32 length, u32 value,
                                 u32 newOffset, const FileSetPair& sets);

/// A correction group of opcode 13 to 16: its value, its first member and its member count.
swapix::SXAddress AddCorrectionGroup(PatchList& list, ChangeOp op, u32 value, u32 firstItem,
                                     u32 itemCount, u32 newOffset, const FileSetPair& sets);

PatchRecord LoadRecord(PatchList& list, swapix::SXAddress address);
void StoreRecord(PatchList& list, swapix::SXAddress address, const PatchRecord& record);

/// Visits a list's records in order; stops when `visit` returns false.
void WalkRecordList(PatchList& list, const RecordList& records,
                    const std::function<bool(const PatchRecord&, swapix::SXAddress)>& visit);

/// Visits every distinct source once, in source order.
void WalkSources(PatchList& list, const std::function<void(const PatchRecord&)>& visit);

/// Visits the destinations of a shared source, in the order they were added.
void WalkDestinations(PatchList& list, const PatchRecord& source,
                      const std::function<void(u32 newOffset)>& visit);

}  // namespace kolvane::diff
