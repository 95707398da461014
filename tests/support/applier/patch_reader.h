// The applier's reader of patch files, written from the format alone: it shares nothing with the
// library's reader, so that reading back what the library wrote checks the bytes, not the code
// against itself. It is strict: whatever does not fit the format is an error.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane::test::applier {

/// What the reader did not accept, and where.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct FileForms {
    std::uint16_t Level = 900;
    bool WideStrings = false;
    bool LongNames = false;
};

struct Item {
    std::string Name;  ///< the 8.3 name, or a temporary file's name, in OEM bytes
    std::uint16_t Attributes = 0;
    std::uint32_t Size = 0;
    std::uint16_t Date = 0;
    std::uint16_t Time = 0;
    std::array<std::uint8_t, 10> Checksum{};
    // With long names.
    std::array<std::uint16_t, 4> CreatedAccessed{};
    std::u16string LongName;
};

struct Range {
    std::uint32_t File = 0;
    std::uint32_t Position = 0;
    std::uint32_t Length = 0;
    bool Read = false;
    std::u16string Input;
    std::uint32_t InputPosition = 0;
};

struct Difference {
    std::uint32_t Offset = 0;
    std::uint32_t OldIndex = 0;
    std::uint8_t OldByte = 0;
    std::uint32_t NewIndex = 0;
    std::uint8_t NewByte = 0;
};

/// What entries and version records share. Item counts are the sizes of Items.
struct Body {
    bool HasCommands = false;
    std::u16string DoBefore;
    std::u16string DoAfter;
    std::array<std::vector<Range>, 2> Ranges;
    bool HasValue48 = false;
    std::uint32_t Value48 = 0;
    std::uint16_t ChangeFlags = 0;
    std::array<std::vector<Item>, 2> Items;
    std::uint32_t DataLength = 0;
    std::uint32_t StoredLength = 0;
    std::vector<Difference> Differences;
    std::string Data;  ///< the StoredLength bytes after the record
};

struct Version {
    int Kind = 0;
    std::uint16_t Flags = 0;
    /// A later modify record: only the checksums of the old side were stored, in Items[0].
    bool OldChecksumsOnly = false;
    Body Content;
};

struct Entry {
    int Type = 0;
    std::uint16_t Flags = 0;  ///< without the type
    std::uint16_t Behaviour = 0;
    std::uint16_t Behaviour2 = 0;
    bool HasName = false;
    std::u16string Name;
    bool HasDirId = false;
    std::uint32_t DirId = 0;
    std::uint32_t DirIdLong = 0;
    bool HasSystem = false;
    std::uint32_t SystemIndex = 0;
    bool HasValue44 = false;
    std::uint16_t Value44 = 0;
    std::uint32_t HistoryLength = 0;
    std::vector<Version> Versions;
    Body Content;
};

struct System {
    std::u16string Tag;
    std::u16string Name;
    std::uint16_t Base = 0;
    bool HasKey = false;
    std::uint16_t KeyBase = 0;
    std::uint16_t KeyRoot = 0xFFFF;
    std::vector<std::u16string> KeyArgs;
};

struct Script {
    std::uint32_t Lines = 0;
    std::string Code;
};

struct Header {
    std::uint16_t Version = 0;
    std::uint16_t Flags = 0;
    std::uint32_t ExtFlags = 0;
    std::uint16_t Behaviour = 0;
    std::uint16_t Behaviour2 = 0;
    std::uint32_t MaxEntryAmount = 0;
    std::uint32_t SumEntryAmount = 0;
    std::uint32_t SumEntryAmount2 = 0;
    std::uint16_t DefaultValue44 = 0;
    std::uint16_t Flags2 = 0;
    std::uint32_t EntryCount = 0;
    std::size_t Length = 0;  ///< of the header in the file

    std::u16string BackupDir;
    bool HasKeyBlock = false;
    bool HasFirstScript = false;
    Script FirstScript;
    bool HasRootKey = false;
    System RootKey;  ///< only its key fields
    Script SecondScript;
    std::u16string GlobalDoBefore;
    std::u16string GlobalDoAfter;
    std::vector<std::u16string> InstallerStrings;
    std::vector<std::u16string> HeaderStrings;
    std::u16string TempDir;
    std::vector<System> Systems;
    std::vector<std::u16string> Directories;
    std::vector<std::u16string> Comments;
    std::string Password;  ///< its narrow bytes
};

struct Patch {
    Header Head;
    std::vector<Entry> Entries;
};

/// Narrow text as the format stores it: in the OEM code page, which is 437 on the machines that the
/// tests run on.
std::u16string FromOem(std::string_view bytes);

/// A whole patch file: its header, its entries with their data, and nothing after the end marker.
Patch ReadPatch(std::string_view file);

/// A single-call patch: one entry without header or end marker. `minimal` for the form whose
/// sides hold one size each.
Entry ReadBareEntry(std::string_view file, const FileForms& forms, bool minimal);

}  // namespace kolvane::test::applier
