// Compares names and wildcard patterns, by the rules of the current LongNameMode.
#pragma once

#include <array>

#include "platform/basics.h"

namespace kolvane::util {

enum class SpecOrder {
    DISJOINT,         ///< no name matches both
    FIRST_NARROWER,   ///< the second matches every name that the first does
    SECOND_NARROWER,  ///< the reverse
    UNDECIDED
};

SpecOrder CompareFileSpecs(FNStringView a, FNStringView b);

/// A name as an 8.3 pattern: the base name in 8 places and the extension in 3, upper-cased and
/// padded with blanks, where a "*" fills the rest of its part with "?".
using FcbPattern = std::array<FNCHAR, 11>;
FcbPattern MakeFcbPattern(FNStringView name);

/// Whether a name, or another pattern, is not disjoint from the pattern.
inline bool MatchesFileSpec(FNStringView name, FNStringView pattern) {
    return CompareFileSpecs(name, pattern) != SpecOrder::DISJOINT;
}

}  // namespace kolvane::util
