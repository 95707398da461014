// The patch files that IMPORT statements and the import export read entries from, one record each.
// Actions name their file by its index, and the writers open it again by its name.
#pragma once

#include <optional>

#include "patchfile/reader.h"
#include "platform/basics.h"

namespace kolvane::output {

struct ImportFileInfo {
    /// How the file's entries are read, as its header told; its entries index its directory and
    /// system lists.
    patchfile::ImportForms Forms;
    /// The file's name as parsed, with the extension ".KVN".
    FNString AnalyzedPatchFileName;
    /// Appended to the name of every entry copied from the file.
    FNString NameSuffix;
};

/// The index of the record with this file name (ignoring case), or none.
std::optional<u16> FindImportFileInfo(FNStringView analyzedName);
/// Appends a record and returns its index; more than the format can count ends the call.
u16 AddImportFileInfo(const ImportFileInfo& info);
ImportFileInfo LoadImportFileInfo(u16 index);
u16 ImportFileInfoCount();

}  // namespace kolvane::output
