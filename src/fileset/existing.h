// The two trees as found on disk: the records of ExistingEntries, and the paths that they spell.
#pragma once

#include "settings/lists.h"
#include "swapix/tree.h"
#include "util/checksum.h"
#include "util/listing.h"

namespace kolvane::fileset {

/// The address of a record in ExistingEntries.
using ExistingPos = swapix::SXAddress;

/// An EXISTING_OTHER record: one file or folder.
struct ExistingOther {
    char Name[util::ShortNameCapacity] = {};
    u8 Attributes = 0;
    u32 Size = 0;
    util::DosStamp Written;
    util::FileChecksum Checksum;  ///< as the entry will store it; the entry's writer fills it
    swapix::SXAddress ActionPos = swapix::SXNone;  ///< the FILE_ENTRY that claims the file
    bool KeepPath = false;
    u16 SystemIndex = settings::NoIndex;
};

/// What long-name builds know besides, from the EXISTING_LFN record.
struct LongNameInfo {
    util::DosStamp Created;
    util::DosStamp Accessed;
    FNString LongName;
};

/// Appends a root, an absolute path in 8.3 form, to a side.
ExistingPos AddExistingRoot(const FNString& directory, settings::Side side, u16 systemIndex);
/// Enters a file or folder below `parent`. One of that Name that is already there is returned.
ExistingPos AddExistingEntry(const util::FoundFileRecord& found, ExistingPos parent,
                             settings::Side side, bool keepPath);

ExistingOther LoadExisting(ExistingPos file);
LongNameInfo LoadLongName(ExistingPos file);
void StoreChecksum(ExistingPos file, const util::FileChecksum& checksum);

/// The size of a file that goes into the patch; one above MaxFileSize ends the call.
u32 PatchableSize(ExistingPos file);

// The 8.3 forms.
FNString ExistingFullPath(ExistingPos entry);
FNString ExistingRelativePath(ExistingPos entry);
// The long forms in long-name builds, else the 8.3 forms.
FNString ExistingFullPathLong(ExistingPos entry);
FNString ExistingRelativePathLong(ExistingPos entry);
FNString ExistingName(ExistingPos entry);

}  // namespace kolvane::fileset
