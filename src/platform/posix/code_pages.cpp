// The machine's two code pages: 437 for OEM and 1252 for ANSI. Both keep ASCII as it is.
#include <algorithm>
#include <array>

#include "platform/posix/machine.h"

namespace kolvane::platform {
namespace {

// Both pages equal ASCII below this byte, so the tables hold only the upper 128 characters, each
// at its byte minus 0x80.
constexpr u8 FIRST_UPPER_BYTE = 0x80;
constexpr char DEFAULT_CHARACTER = '?';
using UpperHalf = std::array<char16_t, 128>;

constexpr UpperHalf CP437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

/// 0xA0 to 0xFF are Latin-1; the five bytes that 1252 leaves open stand for the same code points.
constexpr UpperHalf CP1252 = [] {
    UpperHalf table{};
    constexpr char16_t low[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Index 0 gives U+20AC for byte 0x80; from index 32 on the code point equals the byte, as
        // 0x80 + 32 = 0xA0.
        table[i] = i < std::size(low) ? low[i] : static_cast<char16_t>(FIRST_UPPER_BYTE + i);
    }
    return table;
}();

// One setting for the whole process. ToNarrow and ToWide do not consult it; they use the page that
// the caller passes.
CodePage fileApiPage = CodePage::ANSI;

const UpperHalf& TableOf(CodePage page) {
    return page == CodePage::OEM ? CP437 : CP1252;
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c < 0xDC00;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

}  // namespace

namespace posix {

CodePage FileApiPage() {
    return fileApiPage;
}

}  // namespace posix

void SetFileApiCodePage(CodePage page) {
    fileApiPage = page;
}

// Gives one byte for each UTF-16 unit or surrogate pair, so the result is never longer than the
// text. What the page lacks becomes '?' and cannot be recovered.
std::string ToNarrow(FNStringView text, CodePage page) {
    const UpperHalf& table = TableOf(page);
    std::string narrow;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < FIRST_UPPER_BYTE) {
            narrow += static_cast<char>(c);
            continue;
        }
        // A pair of surrogates is one character, and so one default character.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Only the low half is skipped. The high half stays in c and is in neither table, so
            // the pair D83D DE00 ends as a single '?', as does a lone surrogate.
            ++i;
        }
        // The position found gives the byte: U+00E9 is at index 2 of CP437, so it becomes 0x82.
        const auto* found = std::find(table.begin(), table.end(), c);
        narrow += found == table.end()
                      ? DEFAULT_CHARACTER
                      : static_cast<char>(FIRST_UPPER_BYTE + (found - table.begin()));
    }
    return narrow;
}

// Gives exactly one UTF-16 unit per byte. No character occurs twice in a table, so ToNarrow with
// the same page restores the bytes.
FNString ToWide(std::string_view text, CodePage page) {
    const UpperHalf& table = TableOf(page);
    FNString wide;
    for (const char byte : text) {
        // Where char is signed, byte 0x82 would be negative, pass the ASCII test below and skip
        // the table.
        const auto value = static_cast<u8>(byte);
        wide += value < FIRST_UPPER_BYTE ? static_cast<char16_t>(value)
                                         : table[value - FIRST_UPPER_BYTE];
    }
    return wide;
}

}  // namespace kolvane::platform
