// What the other files of this layer need of the action list. Private to fileset.
#pragma once

#include "fileset/records.h"

namespace kolvane::fileset {

FileEntry LoadFileEntry(ActionPos file);
SlotType SlotTypeOf(ActionPos slot);

/// The FILE_ENTRY that holds an existing file, or SXNone.
ActionPos HolderOf(ExistingPos file);

/// Adds a file to a side of an action, and takes it from the action that held it, which loses
/// that side's files (with PARTIAL, for a new file, all files) and, left without any, is deleted.
ActionPos AddFileEntry(ActionPos action, settings::Side side, ExistingPos existing,
                       FNStringView spec, MatchFlags flags);
/// The action loses all files of the side, which become unclaimed.
void DetachSideFiles(ActionPos action, settings::Side side);
/// Unlinks an action that has no files, and gives its slot back.
void DeleteAction(ActionPos action);

StoredFileListEntry LoadFileListEntry(ClaimedFiles& files, SXAddress entry);

}  // namespace kolvane::fileset
