// Reads the folders that OLDDIR and NEWDIR name into the tree of their side.
#pragma once

#include <vector>

#include "settings/lists.h"
#include "swapix/object.h"

namespace kolvane::fileset {

enum class DirSpecMode : u8 {
    FILES_ONLY,
    RECURSIVE,  ///< the switch /S
    LISTED,     ///< the subfolders that match a sub-item
    KEEP_PATHS  ///< the switch /F: recursive, and entries are named by their paths
};

struct DirSpecItem {
    FNString Name;
    DirSpecMode Mode = DirSpecMode::FILES_ONLY;
    u16 SystemIndex = settings::NoIndex;
    std::vector<DirSpecItem> SubItems;
};

/// Appends an item to a DirSpecStream, a byte object, and counts it in its RecordCount.
void AppendDirSpecItem(swapix::SXObject& dirSpecStream, const DirSpecItem& item);

void BuildExistingTree(settings::Side side, swapix::SXObject& dirSpecStream);

}  // namespace kolvane::fileset
