// Ranges of the new side that the comparison leaves alone: READ bytes come from an input file
// when the patch is applied, RETAIN bytes from the old installation.
#pragma once

#include <span>

#include "diff/block_map.h"
#include "diff/patch_list.h"
#include "diff/portion_list.h"

namespace kolvane::diff {

struct NewSideRange {
    BlockMark Kind = BlockMark::READ;  ///< READ or RETAIN
    u32 NewOffset = 0;                 ///< in the new address space
    u32 Length = 0;                    ///< inside one new file, and for RETAIN inside one old file
    u32 OldOffset = 0;                 ///< RETAIN: in the old address space
};

/// Cuts the ranges out of the new portions and marks the blocks that they touch, in order.
/// Empty ranges cut and mark nothing.
void ExcludeNewRanges(PortionList& portions, BlockMap* map, std::span<const NewSideRange> ranges);

/// The records that the ranges demand: a zero run for every READ range, which the applying
/// program fills from the input file, and a copy for every RETAIN range.
void SeedRangeRecords(PatchList& records, std::span<const NewSideRange> ranges,
                      const FileSetPair& sets);

}  // namespace kolvane::diff
