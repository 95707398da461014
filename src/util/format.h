// printf-style formatting with typed arguments, the same on both ABIs.
#pragma once

#include <concepts>
#include <initializer_list>
#include <variant>

#include "platform/basics.h"

namespace kolvane::util {

/// A 32-bit number, a narrow text, or a wide text that is narrowed in the FileApiMode code page.
struct FormatArgument {
    FormatArgument(std::integral auto number) : Value(static_cast<u32>(number)) {}
    FormatArgument(const std::convertible_to<std::string_view> auto& text)
        : Value(std::string_view(text)) {}
    FormatArgument(const std::convertible_to<FNStringView> auto& text)
        : Value(FNStringView(text)) {}

    std::variant<u32, std::string_view, FNStringView> Value;
};
using FormatArguments = std::initializer_list<FormatArgument>;

/// Knows %s, %c, %d, %i, %u, %X and %%, with "-", a width and a precision; "l" and "h" are skipped.
std::string Format(std::string_view format, FormatArguments arguments);

}  // namespace kolvane::util
