// Names on this machine's disk are UTF-8. A lone surrogate is encoded like any other code point
// of its range, so that every wide name has a spelling on disk and comes back unchanged.
#include "platform/posix/machine.h"

namespace kolvane::platform::posix {
namespace {

constexpr char32_t HIGH_SURROGATE = 0xD800;
constexpr char32_t LOW_SURROGATE = 0xDC00;
constexpr char32_t SURROGATES_END = 0xE000;
constexpr char32_t SUPPLEMENTARY = 0x10000;
constexpr int SURROGATE_BITS = 10;
constexpr char32_t SURROGATE_MASK = 0x3FF;

/// A continuation byte carries six bits under the marker 10.
constexpr int CONTINUATION_BITS = 6;
constexpr u8 CONTINUATION = 0x80;
constexpr u8 CONTINUATION_MASK = 0xC0;
constexpr u8 PAYLOAD_MASK = 0x3F;

/// Sequences of 1 to 4 bytes: the first code point that needs them, and their lead marker.
constexpr char32_t SEQUENCE_START[] = {0, 0x80, 0x800, 0x10000};
constexpr u8 LEAD_MARKER[] = {0x00, 0xC0, 0xE0, 0xF0};
constexpr int MAX_TRAIL = 3;
/// A lead byte of n > 1 bytes keeps 7 - n bits of the code point.
constexpr u8 ASCII_MASK = 0x7F;

bool IsHigh(char32_t c) {
    return c >= HIGH_SURROGATE && c < LOW_SURROGATE;
}

bool IsLow(char32_t c) {
    return c >= LOW_SURROGATE && c < SURROGATES_END;
}

void AppendUtf8(std::string& bytes, char32_t c) {
    int trail = MAX_TRAIL;
    while (trail > 0 && c < SEQUENCE_START[trail]) {
        --trail;
    }
    bytes += static_cast<char>(LEAD_MARKER[trail] | (c >> (CONTINUATION_BITS * trail)));
    for (int k = trail - 1; k >= 0; --k) {
        bytes += static_cast<char>(CONTINUATION | ((c >> (CONTINUATION_BITS * k)) & PAYLOAD_MASK));
    }
}

/// The number of continuation bytes after this lead byte; -1 for a byte that cannot lead.
int TrailOf(u8 lead) {
    for (int trail = MAX_TRAIL; trail > 0; --trail) {
        if ((lead & LEAD_MARKER[trail]) == LEAD_MARKER[trail]) {
            return trail;
        }
    }
    return (lead & CONTINUATION) == 0 ? 0 : -1;
}

void AppendUtf16(FNString& wide, char32_t c) {
    if (c < SUPPLEMENTARY) {
        wide += static_cast<char16_t>(c);
        return;
    }
    c -= SUPPLEMENTARY;
    wide += static_cast<char16_t>(HIGH_SURROGATE + (c >> SURROGATE_BITS));
    wide += static_cast<char16_t>(LOW_SURROGATE + (c & SURROGATE_MASK));
}

}  // namespace

std::string ToUtf8(FNStringView text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            c = SUPPLEMENTARY + ((c - HIGH_SURROGATE) << SURROGATE_BITS) +
                (text[++i] - LOW_SURROGATE);
        }
        AppendUtf8(bytes, c);
    }
    return bytes;
}

std::optional<FNString> FromUtf8(std::string_view text) {
    FNString wide;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<u8>(text[i]);
        const int trail = TrailOf(lead);
        if (trail < 0 || i + trail >= text.size()) {
            return std::nullopt;
        }
        char32_t c = lead & (ASCII_MASK >> (trail == 0 ? 0 : trail + 1));
        for (int k = 1; k <= trail; ++k) {
            const auto next = static_cast<u8>(text[i + k]);
            if ((next & CONTINUATION_MASK) != CONTINUATION) {
                return std::nullopt;
            }
            c = (c << CONTINUATION_BITS) | (next & PAYLOAD_MASK);
        }
        i += trail + 1;
        AppendUtf16(wide, c);
    }
    return wide;
}

}  // namespace kolvane::platform::posix
