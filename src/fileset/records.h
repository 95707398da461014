// The stored forms of this layer's records, and the data sets that hold them. Private to fileset.
//
// Invariants:
// - Every record of ExistingEntries begins with StoredCommon; EntryType tells the rest. Roots and
//   long names are of variable length (their texts are cut at TextLength), the others fixed.
// - A pointer into a data set dies at the next fetch or allocation on the same set, so records are
//   copied out (Load...) and changed through SXChange, never held.
// - Tree roots that live inside records are copied out before a tree operation and written back
//   after it, since a tree's root must not point into the store.
#pragma once

#include "fileset/actions.h"
#include "fileset/byte_handling.h"
#include "fileset/existing.h"

namespace kolvane::fileset {

using swapix::SXAddress;
using swapix::SXNone;

enum class ExistingType : u32 { EXISTING_ROOT, EXISTING_OTHER, EXISTING_LFN, EXISTING_ROOTLFN };

#pragma pack(push, 2)
struct StoredCommon {
    SXAddress SubdirRoot = SXNone;    ///< the folder's SubdirHeapTree
    SXAddress LongNameRoot = SXNone;  ///< the folder's SubdirLongNameTree
    ExistingType EntryType = ExistingType::EXISTING_OTHER;
};

struct StoredRoot {
    StoredCommon Common{.EntryType = ExistingType::EXISTING_ROOT};
    SXAddress NextRoot = SXNone;
    SXAddress RootLfnPos = SXNone;
    u16 SystemIndex = settings::NoIndex;
    u16 TextLength = 0;
    FNCHAR Path[NameCapacity] = {};
};

struct StoredOther {
    StoredCommon Common;
    char Name[util::ShortNameCapacity] = {};
    u8 Attributes = 0;
    u8 KeepPath = 0;
    u32 Size = 0;
    util::DosStamp Written;
    SXAddress LfnPos = SXNone;
    util::FileChecksum Checksum;
    SXAddress ParentPos = SXNone;
    swapix::SXTreeLink SubdirLink;
    swapix::SXTreeLink NameLink;
    SXAddress NextSameName = SXNone;
    SXAddress LastSameName = SXNone;  ///< on a chain's head, while a scan defers the chain's order
    SXAddress ActionPos = SXNone;
    u16 SystemIndex = settings::NoIndex;
};

struct StoredLfn {
    StoredCommon Common{.EntryType = ExistingType::EXISTING_LFN};
    swapix::SXTreeLink SubdirLongLink;
    swapix::SXTreeLink LongNameLink;
    SXAddress OtherPos = SXNone;
    SXAddress NextSameLongName = SXNone;
    SXAddress LastSameLongName = SXNone;  ///< as LastSameName
    util::DosStamp Created;
    util::DosStamp Accessed;
    u16 TextLength = 0;
    FNCHAR LongName[NameCapacity] = {};
};

struct StoredRootLfn {
    StoredCommon Common{.EntryType = ExistingType::EXISTING_ROOTLFN};
    u16 TextLength = 0;
    FNCHAR LongPath[NameCapacity] = {};
};

/// A record of FileListSet.
struct StoredFileListEntry {
    SXAddress Next = SXNone;
    ExistingPos Existing = SXNone;
    settings::ByteHandlingLists ByteHandling;
    FNCHAR Name[NameCapacity] = {};
    u16 FileListFlags = 0;
};

/// A record of ByteHandlingSet. READ records end in the input file's name, RETAIN records in the
/// new position; RecordSize says how far a record reaches.
struct StoredByteHandling {
    SXAddress Next = SXNone;
    u16 RecordSize = 0;
    u32 Position = 0;
    u32 Length = 0;
    ByteHandlingType Type = ByteHandlingType::BYTE_HANDLING_IGNORE;
    union {
        struct {
            u16 HasNewPosition;
            u32 NewPosition;
        } Retain;
        struct {
            u32 InputPosition;
            FNCHAR InputFile[NameCapacity];
        } Read;
    } Tail = {};
};
#pragma pack(pop)

namespace FileListFlag {
inline constexpr u16 ANY_DIR = 0x1;
inline constexpr u16 WILDCARD = 0x2;
}  // namespace FileListFlag

/// The heads of one side's records.
struct ExistingTree {
    SXAddress FirstRoot = SXNone;
    SXAddress LastRoot = SXNone;
    SXAddress NameHeapRoot = SXNone;
    SXAddress LongNameRoot = SXNone;
};

/// The action list's globals.
struct ActionListState {
    ActionPos Head = SXNone;
    ActionPos Tail = SXNone;
    ActionPos FreeSlots = SXNone;
    SXAddress NameRoot = SXNone;
};

/// One slot of the ActionList holds either kind of entry.
inline constexpr u16 ActionSlotLength = sizeof(ActionEntry);
static_assert(sizeof(FileEntry) <= ActionSlotLength);

/// The data sets of a call; CreateDataSets makes them afresh.
struct FileSetData {
    swapix::SXObject ExistingEntries;
    swapix::SXObject ActionList;
    swapix::SXObject ByteHandlingSet;
    settings::PerSide<ExistingTree> Trees;
    ActionListState Actions;
};
extern FileSetData Data;

}  // namespace kolvane::fileset
