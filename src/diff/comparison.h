// The difference engine.
#pragma once

#include "diff/block_map.h"
#include "diff/item_list.h"
#include "diff/patch_list.h"
#include "diff/portion_list.h"

namespace kolvane::diff {

struct CompareSettings {
    u32 IndexStep = 1;      ///< old keys are taken every 2 * IndexStep + 1 bytes
    bool Tolerant = false;  ///< copies may run over differing bytes, which corrections mend
};

/// Covers every byte of the new portions, exactly once, with records that read only from the old
/// portions. The map has its marks, and the progress total is set.
void FileCompareWork(FileSetPair& sets, const PortionListPair& portions, BlockMap& map,
                     const CompareSettings& settings, PatchList& records, ItemList& corrections);

}  // namespace kolvane::diff
