// Entries of earlier patches become actions of this build: through the IMPORT statement, and one at
// a time through the import call of a driven build. Both read the earlier patch and carry an
// entry's settings over into its action with the code below, so that an entry is copied alike
// either way.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "fileset/actions.h"
#include "fileset/statements.h"
#include "output/entry_sizes.h"
#include "patchfile/reader.h"

namespace kolvane::output {

/// Takes the entries whose names match one of `entrySpecs`, or all when there are none.
/// `nameSuffix` is appended to the name of each when it is written.
void ProcessImportCommand(const FNString& patchName, const FNString& nameSuffix,
                          fileset::Specs entrySpecs);

/// An earlier patch open for reading. Its reader reads its file, so it stays where it was made.
struct ImportSource {
    explicit ImportSource(FNString name) : Name(std::move(name)) {}
    ImportSource(const ImportSource&) = delete;
    ImportSource& operator=(const ImportSource&) = delete;

    FNString Name;  ///< as it is opened and as the warnings name it
    util::Stream File;
    patchfile::PatchReader Reader{.File = File, .Name = Name};
    patchfile::PatchFileHeader Header;
    /// Set when the entries have been read up to the end marker.
    bool EndSeen = false;
    /// For each system of the earlier patch, the record that this build made of it, if any.
    std::vector<u16> SystemsAdded;
};

/// Opens the earlier patch and reads its header. False, after a fatal warning, when it cannot be
/// read or is a history patch that this build may not take.
bool OpenImportSource(ImportSource& source, bool historyAllowed);

/// The next entry of the earlier patch; none at the end marker or after the reader's warning. An
/// entry without an attribute value of its own is given its file's default when that is not ours,
/// so that the value goes with it.
std::optional<patchfile::PatchEntryRecord> NextImportedEntry(ImportSource& source);

/// An item's name as this build names files.
FNString ImportedItemName(const patchfile::FileItem& item, bool sourceLongNames);

/// Whether the folders that the entry names, and with `withFiles` its file names, are usable; the
/// earlier patch may come from anywhere. Warning 21 when they are not.
bool ImportedEntryFits(const ImportSource& source, const patchfile::PatchEntryRecord& entry,
                       bool withFiles);

/// Where the imported entries go. A build of its own takes their systems and folders into its
/// lists. An appended patch keeps its header, so its entries name no system, and a folder is the
/// one of the same name in its list: a folder that the list lacks is a fatal warning.
struct ImportTarget {
    bool Appended = false;
    std::span<const FNString> Directories;  ///< the appended patch's list
    FNString PatchName;                     ///< the appended patch, as the host named it
};

/// Makes the action just made for `entry` the one that copies it from the earlier patch's record
/// `fileIndex`, with the entry's system, folder, attribute value and commands.
void TakeImportedEntry(fileset::ActionPos position, ImportSource& source,
                       const patchfile::PatchEntryRecord& entry, u16 fileIndex,
                       const ImportTarget& target);

/// The name of the imported patch file that an import action takes its entry from.
FNString ImportedPatchName(const fileset::ActionEntry& action);

/// Copies the action's entry from its patch file into this one, with its documentation rows.
EntrySizes WriteImportedPatch(const fileset::ActionEntry& action);

/// The documentation rows of the action's entry when no patch is written: read back from its
/// patch file, without sizes.
void DocumentImportedEntry(const fileset::ActionEntry& action);

}  // namespace kolvane::output
