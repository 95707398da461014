// The header, entries and version records of a patch file, as the writers take them and the reader
// returns them. docs/architecture.md has their layout in the file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "settings/options.h"
#include "util/checksum.h"
#include "util/listing.h"

namespace kolvane::patchfile {

inline constexpr u16 PatchMagic = 0x2A4B;
inline constexpr u16 PatchEndMarker = 0x1000;

enum class EntryType : u8 {
    PATCH_END = 1,
    PATCH_ADD,
    PATCH_DELETE,
    PATCH_MODIFY,
    PATCH_HISTORY,
    PATCH_TEMP
};

/// The low 12 bits of an entry's first word; the type is stored above them.
namespace EntryFlag {
inline constexpr u16 RAW_DATA = 0x001;
inline constexpr u16 BEHAVIOUR = 0x002;
inline constexpr u16 NAME = 0x004;
inline constexpr u16 RANGES = 0x008;
inline constexpr u16 RESERVED = 0x030;
inline constexpr u16 BYTE_CHECKSUMS = 0x040;  ///< they turn by eight bits, not by one
inline constexpr u16 SYSTEM = 0x080;
inline constexpr u16 VALUE44 = 0x100;
inline constexpr u16 COMMANDS = 0x200;
inline constexpr u16 INPUT_STRINGS = 0x400;  ///< READ input names are strings, not 13 bytes
inline constexpr u16 BEHAVIOUR2 = 0x800;
}  // namespace EntryFlag

/// The high 12 bits of a version record's first word; the kind is stored below them.
namespace VersionFlag {
inline constexpr u16 RANGES = 0x010;
inline constexpr u16 RAW_DATA = 0x020;
inline constexpr u16 BYTE_CHECKSUMS = 0x040;
inline constexpr u16 OLD_CHECKSUMS = 0x080;
inline constexpr u16 COMMANDS = 0x100;
inline constexpr u16 INPUT_STRINGS = 0x200;
inline constexpr u16 VALUE48 = 0x400;
}  // namespace VersionFlag

/// What differs between the sides of a modify entry.
namespace PairFlag {
inline constexpr u16 CONTENTS = 0x01;
inline constexpr u16 NAME = 0x02;
inline constexpr u16 ATTRIBUTES = 0x04;
inline constexpr u16 DATE = 0x08;
inline constexpr u16 FIRST_DIFFERENCES = 0x10;
}  // namespace PairFlag

struct PatchFileHeader {
    u16 Version = 0;
    u16 Flags = 0;
    u32 ExtFlags = 0;
    u16 Behaviour = 0;
    u16 Behaviour2 = 0;
    u16 Flags2 = 0;
    u16 DefaultValue44 = 0;
    settings::PatchTotals Totals;

    FNString BackupDir;
    settings::FileKeyBlock KeyBlock;
    settings::PoolString GlobalDoBefore = settings::NoPoolString;
    settings::PoolString GlobalDoAfter = settings::NoPoolString;
    std::vector<FNString> MsiInfo;
    std::vector<FNString> HeaderStrings;
    FNString TempDir;
    std::vector<settings::SystemDescription> Systems;
    std::vector<FNString> DirectoryNames;
    std::vector<FNString> Comments;
    FNString Password;
};

struct ByteRangeItem {
    u32 FileIndex = 0;
    u32 Position = 0;
    u32 Length = 0;
    bool IsRead = false;  ///< on the new side only, like the two below
    u32 InputPosition = 0;
    FNString InputFile;
};

struct FileItem {
    std::string Name;  ///< OEM; at most 13 bytes, but for a temporary file
    u16 Attributes = 0;
    u32 Size = 0;
    util::DosStamp Written;
    util::FileChecksum Checksum;

    // Stored by long-name builds only. The reader always fills them, from the above if it must.
    util::DosStamp Created;
    util::DosStamp Accessed;
    FNString LongName;
};

struct FirstDifference {
    u32 Offset = 0;
    u32 OldFileIndex = 0;
    u32 NewFileIndex = 0;
    u8 OldByte = 0;
    u8 NewByte = 0;
};

/// What entries and version records have in common.
struct EntryBody {
    settings::PoolString DoBefore = settings::NoPoolString;
    settings::PoolString DoAfter = settings::NoPoolString;
    u32 Value48 = 0;
    settings::PerSide<std::vector<ByteRangeItem>> Ranges;
    settings::PerSide<std::vector<FileItem>> FileItems;
    u16 ChangeFlags = 0;  ///< PairFlag bits
    std::vector<FirstDifference> FirstDifferences;
    u32 DataLength = 0;    ///< before compression
    u32 StoredLength = 0;  ///< the bytes that follow the record
};

struct PatchEntryRecord {
    u32 FilePosition = 0;  ///< set by the reader
    EntryType Type = EntryType::PATCH_END;
    u16 EntryFlags = 0;
    u16 EntryFlags2 = 0;  ///< the behaviour word
    u16 Behaviour2 = 0;
    FNString EntryName;
    u32 DirId = 0;
    u32 DirIdLong = 0;
    u32 SystemIndex = 0;
    u16 Value44 = 0;
    // A history entry has these two in place of a body.
    u32 HistoryLength = 0;
    u16 VersionCount = 0;
    EntryBody Body;
};

struct PatchVersionRecord {
    EntryType Kind = EntryType::PATCH_ADD;  ///< add, delete or modify
    u16 VersionFlags = 0;
    EntryBody Body;
};

/// What the records of one history entry so far tell about the next. Only a first modify record
/// stores its count of old files, so writer and reader must derive the later ones alike: from the
/// first record when that is a modify record, else from the new files of the record before.
struct VersionChain {
    u32 RecordCount = 0;
    bool BeganWithModify = false;
    u32 HistoryOldCount = 0;
};
void AdvanceChain(VersionChain& chain, const PatchVersionRecord& record);

/// The sizes of a side's items, added up.
u64 SideSize(const EntryBody& body, settings::Side side);

}  // namespace kolvane::patchfile
