// The scratch lists that carry claimed files from a statement to its action.
#pragma once

#include "fileset/matching.h"

namespace kolvane::fileset {

struct FileListEntry {
    ExistingPos Existing = swapix::SXNone;  ///< SXNone for a temporary file
    FNString Name;                          ///< the specification, or the temporary file's path
    MatchFlags Flags;
    settings::ByteHandlingLists ByteHandling;
};

/// An old and a new list in a FileListSet of their own, which goes with them.
struct ClaimedFiles {
    ClaimedFiles();
    ~ClaimedFiles();
    ClaimedFiles(const ClaimedFiles&) = delete;
    ClaimedFiles& operator=(const ClaimedFiles&) = delete;

    swapix::SXObject FileListSet;
    settings::PerSide<settings::ListHeader> FileListHeaders;
    /// Whether the files were claimed by a statement of the current block, so that their action
    /// takes the block's NAME. The other-side twin of an added or deleted file is not.
    bool OfBlock = true;
};

void AppendFileListEntry(ClaimedFiles& lists, settings::Side side, const FileListEntry& entry);

}  // namespace kolvane::fileset
