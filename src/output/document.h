// The documentation file (.KVD): the build's settings and one group of rows for each entry.
//
// The first row of a call opens the file and writes its head, and every later one is set off from
// the row before. When the MakeDocument option is off, all of these do nothing.
#pragma once

#include <optional>

#include "fileset/actions.h"
#include "output/entry_sizes.h"
#include "patchfile/records.h"

namespace kolvane::output {

/// PatchName with the extension ".KVD".
FNString DocumentPath();

enum class DocAction { ADD, DELETE, MODIFY, RENAME, TEMP, HISTORY };

void WriteDocEntryRow(const fileset::ActionEntry& action, DocAction word,
                      std::optional<EntrySizes> sizes);
/// The rows of an entry copied from an earlier patch, which took `patchSize` bytes in this one.
/// In a history build its rows are set off by a history row's separator.
void WriteDocImportRows(const patchfile::PatchEntryRecord& entry, u32 patchSize);

/// The row that opens the versions of a history entry, set off like the row of any entry.
void WriteDocHistoryRow();

/// Ends the table, which may be empty, and closes the file.
void CloseDocFile();

}  // namespace kolvane::output
