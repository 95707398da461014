/*
 * Applies one list of ranges in two ways: it takes them out of the new portions, and it turns them
 * into patch records, so that the new bytes they cover are still accounted for.
 */
#include "diff/byte_ranges.h"

namespace kolvane::diff {

void ExcludeNewRanges(PortionList& portions, BlockMap* map, std::span<const NewSideRange> ranges) {
    for (const NewSideRange& range : ranges) {
        if (range.Length == 0) {
            continue;
        }
        CutPortion(portions, range.NewOffset, range.Length);
        // Without a map the ranges are only cut from the portions. A READ range is marked with old
        // offset 0, whatever its OldOffset holds.
        if (map != nullptr) {
            MarkRange(*map, range.Kind, range.NewOffset, range.Length,
                      range.Kind == BlockMark::RETAIN ? range.OldOffset : 0);
        }
    }
}

void SeedRangeRecords(PatchList& records, std::span<const NewSideRange> ranges,
                      const FileSetPair& sets) {
    for (const NewSideRange& range : ranges) {
        if (range.Length == 0) {
            continue;
        }
        if (range.Kind == BlockMark::READ) {
            AddPatchRecord(records, RecordKind::ZERO_RUN, range.Length, 0, range.NewOffset, sets);
        } else {
            AddPatchRecord(records, RecordKind::COPY, range.Length, range.OldOffset,
                           range.NewOffset, sets);
        }
    }
}

}  // namespace kolvane::diff
