// What the action list needs of the byte-handling records. Private to fileset.
#pragma once

#include "fileset/records.h"

namespace kolvane::fileset {

/// The record-length callback of ByteHandlingSet.
u16 ByteHandlingRecordLength(const void* record);

/// A list of new records with the same contents, for one file that must extend it alone.
settings::ListHeader CopyByteHandlingList(const settings::ListHeader& list);
/// Appends an IGNORE record.
void AddIgnoreRange(settings::ListHeader& ignore, u32 position, u32 length);
/// The parts of a PE image that binding rewrites, as IGNORE ranges; nothing for other files.
void AddPeBindIgnoreRanges(settings::ListHeader& ignore, const FNString& path);
/// Whether every range of the FILE_ENTRY lies inside its file; warns of each one that does not.
bool CheckByteHandlingRanges(ActionPos fileEntry, settings::Side side);

}  // namespace kolvane::fileset
