// Reads existing patch files, which are not trusted. Whatever is wrong with one is reported as a
// fatal warning, and the result is none.
//
// Each function leaves the file just after the record that it read, at the record's data. Counts,
// lengths and indices have been checked against the file's size and the header's lists.
#pragma once

#include "patchfile/records.h"
#include "util/stream.h"

namespace kolvane::patchfile {

/// What the header tells about how to read the entries.
struct ImportForms {
    u16 Version = 0;
    bool PackedStrings = false;
    bool LongNames = false;
    bool OldFormat = false;
    u16 DirectoryCount = 0;
    u16 SystemCount = 0;
};

struct PatchReader {
    util::Stream& File;
    FNString Name;      ///< for the warnings
    ImportForms Forms;  ///< set by ReadPatchFileHeader
};

/// The file's installer strings, header strings and TempDir replace those of the process.
std::optional<PatchFileHeader> ReadPatchFileHeader(PatchReader& reader);

/// Whether an entry's DoBefore and DoAfter texts go into the StringPool or are dropped.
enum class EntryCommands { POOL, DROP };

/// The end marker is an entry of type PATCH_END. EntryName is always filled, from the first file
/// when the entry has no name of its own; a history entry has no files to give one.
std::optional<PatchEntryRecord> ReadPatchFileEntry(PatchReader& reader, EntryCommands commands);

/// Reads the next record of a history entry, and advances the chain. The old items of a later
/// modify record hold nothing but their checksums.
std::optional<PatchVersionRecord> ReadPatchSubRecord(PatchReader& reader, VersionChain& chain);

/// Moves past the data, or the version records, of the entry just read.
bool SkipEntryData(PatchReader& reader, const PatchEntryRecord& entry);
/// Moves past the data of the version record just read.
bool SkipVersionData(PatchReader& reader, const PatchVersionRecord& record);

}  // namespace kolvane::patchfile
