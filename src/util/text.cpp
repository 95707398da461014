/*
 * Changes the case of names and compares them without regard to it, through one template for each
 * task so that the FNCHAR and char overloads keep the same rules, and copies names into
 * zero-filled fields.
 */
#include "util/text.h"

#include <algorithm>

#include "util/messages.h"

namespace kolvane::util {
namespace {

template <typename Char>
std::basic_string<Char> UpperOf(std::basic_string_view<Char> text) {
    std::basic_string<Char> upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), UpperLetter<Char>);
    return upper;
}

template <typename Char>
constexpr auto LowerKey(Char c) {
    using Unsigned = std::make_unsigned_t<Char>;
    // Plain char may be signed: the byte 0xE9 would then be negative and sort before 'A', but as
    // unsigned it is 233 and sorts after 'z'.
    const auto code = static_cast<Unsigned>(c);
    return code >= 'A' && code <= 'Z' ? static_cast<Unsigned>(code - 'A' + 'a') : code;
}

template <typename Char>
int CompareFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto left = LowerKey(a[i]);
        const auto right = LowerKey(b[i]);
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    // No difference in the common part: the shorter one comes first, so "AB" is below "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

FNString ToUpper(FNStringView text) {
    return UpperOf(text);
}

std::string ToUpper(std::string_view text) {
    return UpperOf(text);
}

int CompareIgnoringCase(FNStringView a, FNStringView b) {
    return CompareFolded(a, b);
}

int CompareIgnoringCase(std::string_view a, std::string_view b) {
    return CompareFolded(a, b);
}

bool EqualIgnoringCase(FNStringView a, FNStringView b) {
    return a.size() == b.size() && CompareFolded(a, b) == 0;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CompareFolded(a, b) == 0;
}

void CopyName(std::span<FNCHAR> field, FNStringView name) {
    // An equal length is refused too, so that at least one zero ends the field: 13 places hold at
    // most 12 characters.
    if (name.size() >= field.size() || name.find(u'\0') != FNStringView::npos) {
        PrintError(ERR_INVALID_FILE_NAME, {name});
    }
    const auto end = std::copy(name.begin(), name.end(), field.begin());
    std::fill(end, field.end(), u'\0');
}

}  // namespace kolvane::util
