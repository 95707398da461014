// Builds entries from actions and writes them, at the level and in the forms of the running call.
// Writing does not count: a record is often written twice, and must be added to the totals once.
#pragma once

#include <functional>

#include "fileset/actions.h"
#include "patchfile/data_stream.h"
#include "patchfile/forms.h"
#include "patchfile/records.h"

namespace kolvane::patchfile {

/// The entry of a compare, temporary-file or history action, with the checksums that its files'
/// existing entries hold now. A modify entry's ChangeFlags and FirstDifferences are left empty.
PatchEntryRecord BuildPatchEntry(const fileset::ActionEntry& action);

/// The entry's bytes in the file, in these forms.
util::ByteBuffer EncodePatchEntry(const PatchEntryRecord& entry, const FileForms& forms);
/// The bytes of the record that comes next in the chain.
util::ByteBuffer EncodeVersionRecord(const PatchVersionRecord& record, const VersionChain& chain,
                                     const FileForms& forms);

/// Writes at the current position.
void WritePatchEntry(util::Stream& file, const PatchEntryRecord& entry);

/// Writes the entry, the data that `produce` hands to the stream, and then the entry again with its
/// two lengths. Leaves the file after the data, and returns the size of it all.
u32 WriteEntryWithData(util::Stream& file, PatchEntryRecord& entry,
                       const std::function<void(DataStream&)>& produce);

/// Whether a reader would derive this record's count of old files from the chain.
bool FitsChain(const VersionChain& chain, const PatchVersionRecord& record);
/// Writes the next record of a history entry, which must fit the chain, and advances the chain.
void WriteVersionRecord(util::Stream& file, const PatchVersionRecord& record, VersionChain& chain);

void CountPatchEntry(settings::PatchTotals& totals, const PatchEntryRecord& entry);
void CountVersionRecord(settings::PatchTotals& totals, const PatchVersionRecord& record);

}  // namespace kolvane::patchfile
