// Portions: the stretches of a file set that take part in a comparison.
#pragma once

#include <vector>

#include "diff/file_set.h"

namespace kolvane::diff {

struct Portion {
    u32 Start = 0;
    u32 Length = 0;

    u32 End() const { return Start + Length; }
};

/// Ascending and disjoint, each inside one file.
struct PortionList {
    std::vector<Portion> Portions;
};
using PortionListPair = settings::PerSide<PortionList>;

void AddPortion(PortionList& list, u32 start, u32 length);
/// Takes the range out of every portion that it meets.
void CutPortion(PortionList& list, u32 start, u32 length);

/// False when both sides have the same portions, at the same offsets and with the same bytes.
bool PortionsDiffer(FileSetPair& sets, const PortionListPair& portions);

}  // namespace kolvane::diff
