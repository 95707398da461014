// Names as text. Wherever case is ignored or changed, only the letters A to Z count.
#pragma once

#include "platform/basics.h"

namespace kolvane::util {

template <typename Char>
constexpr Char UpperLetter(Char c) {
    return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}

FNString ToUpper(FNStringView text);
std::string ToUpper(std::string_view text);

/// Below, at or above 0. Letters compare as their lower-case forms, other characters unsigned.
int CompareIgnoringCase(FNStringView a, FNStringView b);
int CompareIgnoringCase(std::string_view a, std::string_view b);
bool EqualIgnoringCase(FNStringView a, FNStringView b);
bool EqualIgnoringCase(std::string_view a, std::string_view b);

/// Fills a name field of a stored record. A name that does not fit is an invalid file name, which
/// ends the call: it is never cut into another name.
void CopyName(std::span<FNCHAR> field, FNStringView name);

}  // namespace kolvane::util
