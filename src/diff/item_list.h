// Corrections: the bytes in which a copy differs from the new file.
#pragma once

#include "swapix/object.h"

namespace kolvane::diff {

struct Correction {
    u32 NewOffset = 0;
    u32 Delta = 0;  ///< new less old, little-endian, over the width
    u32 Code = 0;
};
static_assert(sizeof(Correction) == 12);

/// `width` is the bytes that Delta spans, and `reach` those up to the last that differs.
constexpr u32 CorrectionCode(u32 width, u32 reach) {
    return width << 4 | reach;
}

/// Append-only, in rising order of NewOffset. Starts empty, and gives its pages back when it goes.
struct ItemList {};

void AppendListItem(ItemList& list, const Correction& item);

}  // namespace kolvane::diff
