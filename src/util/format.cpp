// A conversion is "%", flags, a width, a precision, size letters and one conversion letter. The
// arguments are typed, so a conversion never reads what was not passed: a missing argument prints
// as nothing, a number under %s prints in decimal and a text under a number conversion as itself.
#include "util/format.h"

#include <optional>

#include "util/file_system.h"

namespace kolvane::util {
namespace {

struct Conversion {
    bool LeftAligned = false;
    bool ZeroPadded = false;
    std::size_t Width = 0;
    std::optional<std::size_t> Precision;
    char Letter = 0;
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t ReadCount(std::string_view format, std::size_t& at) {
    std::size_t count = 0;
    while (at < format.size() && IsDigit(format[at])) {
        count = count * 10 + static_cast<std::size_t>(format[at] - '0');
        ++at;
    }
    return count;
}

/// Reads the conversion that starts after the "%" at `at`, and moves `at` past it. Its Letter is 0
/// when the format ends first.
Conversion ReadConversion(std::string_view format, std::size_t& at) {
    Conversion conversion;
    for (; at < format.size(); ++at) {
        if (format[at] == '-') {
            conversion.LeftAligned = true;
        } else if (format[at] == '0') {
            conversion.ZeroPadded = true;
        } else {
            break;
        }
    }
    conversion.Width = ReadCount(format, at);
    if (at < format.size() && format[at] == '.') {
        ++at;
        conversion.Precision = ReadCount(format, at);
    }
    while (at < format.size() && (format[at] == 'l' || format[at] == 'h')) {
        ++at;
    }
    if (at < format.size()) {
        conversion.Letter = format[at++];
    }
    return conversion;
}

std::string TextOf(const FormatArgument& argument) {
    if (const auto* narrow = std::get_if<std::string_view>(&argument.Value)) {
        return std::string(*narrow);
    }
    if (const auto* wide = std::get_if<FNStringView>(&argument.Value)) {
        return FNtoNarrow(*wide);
    }
    return std::to_string(std::get<u32>(argument.Value));
}

std::string Digits(u32 magnitude, u32 radix) {
    constexpr std::string_view symbols = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), symbols[magnitude % radix]);
        magnitude /= radix;
    } while (magnitude != 0);
    return digits;
}

/// The number's digits, at least `Precision` of them, with its sign in front.
std::string NumberText(const Conversion& conversion, u32 value, std::string& sign) {
    std::string digits;
    if (conversion.Letter == 'd' || conversion.Letter == 'i') {
        const auto number = static_cast<i32>(value);
        if (number < 0) {
            sign = "-";
        }
        digits = Digits(number < 0 ? 0U - value : value, 10);
    } else {
        digits = Digits(value, conversion.Letter == 'X' ? 16 : 10);
    }
    if (conversion.Precision) {
        if (*conversion.Precision == 0 && value == 0) {
            digits.clear();
        } else if (digits.size() < *conversion.Precision) {
            digits.insert(0, *conversion.Precision - digits.size(), '0');
        }
    }
    return digits;
}

void AppendPadded(std::string& output, const Conversion& conversion, std::string_view sign,
                  std::string_view body, bool isNumber) {
    const std::size_t length = sign.size() + body.size();
    const std::size_t padding = conversion.Width > length ? conversion.Width - length : 0;
    if (conversion.LeftAligned) {
        output.append(sign).append(body).append(padding, ' ');
    } else if (conversion.ZeroPadded && isNumber && !conversion.Precision) {
        output.append(sign).append(padding, '0').append(body);
    } else {
        output.append(padding, ' ').append(sign).append(body);
    }
}

void AppendConversion(std::string& output, const Conversion& conversion,
                      const FormatArgument* argument) {
    if (argument == nullptr) {
        return;
    }
    const auto* number = std::get_if<u32>(&argument->Value);
    switch (conversion.Letter) {
        case 'd':
        case 'i':
        case 'u':
        case 'X':
            if (number != nullptr) {
                std::string sign;
                const std::string digits = NumberText(conversion, *number, sign);
                AppendPadded(output, conversion, sign, digits, true);
                return;
            }
            break;
        case 'c':
            if (number != nullptr) {
                const char c = static_cast<char>(*number & 0xFF);
                AppendPadded(output, conversion, {}, std::string_view(&c, 1), false);
                return;
            }
            break;
        default:
            break;
    }
    std::string text = TextOf(*argument);
    if (conversion.Letter == 's' && conversion.Precision && text.size() > *conversion.Precision) {
        text.resize(*conversion.Precision);
    }
    AppendPadded(output, conversion, {}, text, false);
}

bool IsConversionLetter(char letter) {
    constexpr std::string_view letters = "scdiuX";
    return letters.find(letter) != std::string_view::npos;
}

}  // namespace

std::string Format(std::string_view format, FormatArguments arguments) {
    std::string output;
    const FormatArgument* next = arguments.begin();
    std::size_t at = 0;
    while (at < format.size()) {
        const std::size_t percent = format.find('%', at);
        output.append(format.substr(at, percent - at));
        if (percent == std::string_view::npos) {
            break;
        }
        at = percent + 1;
        const Conversion conversion = ReadConversion(format, at);
        if (conversion.Letter == '%') {
            output.push_back('%');
        } else if (IsConversionLetter(conversion.Letter)) {
            AppendConversion(output, conversion, next != arguments.end() ? next++ : nullptr);
        } else {
            // Not a conversion that is known here: it stands as written.
            output.append(format.substr(percent, at - percent));
        }
    }
    return output;
}

}  // namespace kolvane::util
