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

inline constexpr u32 NoPortion = 0xFFFFFFFF;
inline constexpr u32 NoOffset = 0xFFFFFFFF;

/// Ascending and disjoint, each inside one file, none empty.
struct PortionList {
    std::vector<Portion> Portions;
};
using PortionListPair = settings::PerSide<PortionList>;

/// Appends a portion behind the others; an empty one is dropped.
void AddPortion(PortionList& list, u32 start, u32 length);
/// Takes the range out of every portion that it meets. An empty range changes nothing.
void CutPortion(PortionList& list, u32 start, u32 length);

/// The index of the portion that holds the offset, or NoPortion.
u32 PortionAt(const PortionList& list, u32 offset);
/// The first portion that starts after the offset, or NoPortion.
u32 NextPortionAfter(const PortionList& list, u32 offset);
/// The end of the last portion that ends at or before the offset, or NoOffset.
u32 PreviousPortionEnd(const PortionList& list, u32 offset);

/// False when both sides have the same portions, at the same offsets and with the same bytes.
bool PortionsDiffer(FileSetPair& sets, const PortionListPair& portions);

}  // namespace kolvane::diff
