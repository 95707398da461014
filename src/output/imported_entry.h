// Reading one entry back from an imported patch file, for the writers that copy it: the ordinary
// import, the versions of a history entry and the documentation rows of either.
//
// The imported file stays open, positioned just after the entry's record, at its data (or its
// version records), until the ImportedEntry goes.
#pragma once

#include <optional>

#include "fileset/actions.h"
#include "output/import_files.h"
#include "patchfile/reader.h"
#include "util/messages.h"

namespace kolvane::output {

struct ImportedEntry {
    ImportFileInfo Info;
    util::Stream File;
    patchfile::PatchEntryRecord Entry;
};

/// What the debug log is told once the file is open and before the entry is read.
struct ImportLogLines {
    util::Message Importing;
    util::Message Writing;
};

/// Opens the action's imported file and reads its entry. A file that cannot be opened or positioned
/// ends the call (error 22); a corrupt entry ends it after the reader's warning (error 4).
ImportedEntry ReadImportedEntry(const fileset::ActionEntry& action,
                                std::optional<ImportLogLines> log = std::nullopt);

/// A reader of the entry's file, in the forms that the file was written in.
patchfile::PatchReader ReaderOf(ImportedEntry& imported);

/// Copies `count` bytes from the imported file's position to the patch file's.
void CopyImportBytes(ImportedEntry& imported, util::Stream& patch, u32 count);

/// The name suffix of the imported file and the directory ids of the importing action.
void TakeNameAndDirectory(patchfile::PatchEntryRecord& entry, const fileset::ActionEntry& action,
                          const ImportFileInfo& info);

}  // namespace kolvane::output
