// Compares names and wildcard patterns, by the rules of the current LongNameMode.
#pragma once

#include "platform/basics.h"

namespace kolvane::util {

enum class SpecOrder {
    DISJOINT,         ///< no name matches both
    FIRST_NARROWER,   ///< the second matches every name that the first does
    SECOND_NARROWER,  ///< the reverse
    UNDECIDED
};

SpecOrder CompareFileSpecs(FNStringView a, FNStringView b);

/// Whether a name, or another pattern, is not disjoint from the pattern.
inline bool MatchesFileSpec(FNStringView name, FNStringView pattern) {
    return CompareFileSpecs(name, pattern) != SpecOrder::DISJOINT;
}

}  // namespace kolvane::util
