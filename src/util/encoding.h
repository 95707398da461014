// Patch numbers and packed strings, and the cursor through which untrusted bytes are read.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "swapix/object.h"

namespace kolvane::util {

// ---- Writing ----

inline constexpr std::size_t MaxNumberBytes = 5;

/// Sign and magnitude in 1 to 5 bytes; returns how many.
std::size_t EncodeNumber(i32 value, std::span<u8, MaxNumberBytes> output);

using ByteBuffer = std::vector<u8>;

void AppendBytes(ByteBuffer& output, Bytes bytes);
void AppendNumber(ByteBuffer& output, i32 value);

template <typename Number>
void AppendLittle(ByteBuffer& output, Number value) {
    u8 bytes[sizeof value];
    StoreLittle(bytes, value);
    AppendBytes(output, bytes);
}

/// One byte below 255, else 0xFF and 16 bits.
void AppendCount(ByteBuffer& output, u16 count);

enum class StringForm { NARROW, WIDE };

/// As the patch file stores it. False, with nothing appended, when the form cannot hold the text.
[[nodiscard]] bool AppendPackedString(ByteBuffer& output, FNStringView text, StringForm form);
/// The wide form as directory items and registry scripts store it: the characters 0x7F and 0x3FFF
/// each take the next longer item.
[[nodiscard]] bool PackName(ByteBuffer& output, FNStringView text);

// ---- Reading ----

/// Reads never pass the end of the data: they fail instead.
struct ByteStream {
    Bytes Data;  ///< what is left of the current piece
    /// Gives the next piece; an empty one, or no function, means the end.
    std::function<Bytes()> Refill;
};

[[nodiscard]] bool StreamRead(MutableBytes destination, ByteStream& stream);
std::optional<i32> DecodeNumber(ByteStream& stream);
std::optional<u16> ReadCount(ByteStream& stream);
/// None also for a malformed string, and for one of more than `maxLength` characters.
std::optional<FNString> ReadPackedString(ByteStream& stream, StringForm form,
                                         std::size_t maxLength = MaxNameLength);

template <typename Number>
std::optional<Number> ReadLittle(ByteStream& stream) {
    u8 bytes[sizeof(Number)];
    if (!StreamRead(bytes, stream)) {
        return std::nullopt;
    }
    return LoadLittle<Number>(bytes);
}

// ---- Others ----

/// A number of the command language; a final h, o, b or period overrides the radix. A bad digit, an
/// overflow or a radix outside 2 to 16 ends the call.
i32 ParseNumber(std::string_view text, u32 radix);

void AppendObjectData(swapix::SXObject& destination, swapix::SXObject& source);

}  // namespace kolvane::util
