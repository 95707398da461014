// Patch numbers and packed strings.
//
// A patch number is a sign bit and a magnitude in one of five length classes, which the lead byte
// tells by its bits 6 to 3: 0xxxxxx (6 bits), 10xxxxx (13), 110xxxx (20), 1110xxx (27), 1111---
// (32). The lead byte holds the magnitude's top bits; the bytes after it the rest, low byte first.
//
// A packed string starts with its character count (one byte, or 0xFF and 16 bits). The narrow
// form follows it with that many OEM bytes, NUL included. The wide form follows it with a byte
// length (the same escape) and items: a byte below 0x80 is a character; 10xxxxxx yyyyyyyy is a
// 14-bit character; 11nnnnnn is followed by n raw 16-bit characters.
#include "util/encoding.h"

#include <algorithm>

#include "util/file_system.h"
#include "util/messages.h"
#include "util/text.h"

namespace kolvane::util {

namespace {

constexpr u8 SignBit = 0x80;
constexpr u8 CountEscape = 0xFF;

struct NumberClass {
    u32 Limit;      ///< the largest magnitude of the class
    u8 Lead;        ///< the lead byte's class bits
    u8 TrailBytes;  ///< bytes after the lead byte
};
constexpr NumberClass NumberClasses[] = {
    {0x3F, 0x00, 0},      {0x1FFF, 0x40, 1},     {0xFFFFF, 0x60, 2},
    {0x7FFFFFF, 0x70, 3}, {0xFFFFFFFF, 0x78, 4},  // the lead byte holds no magnitude bits
};

// The items of the wide form.
constexpr u8 PairItem = 0x80;
constexpr u8 RunItem = 0xC0;
constexpr u8 ItemKindMask = 0xC0;
constexpr u8 ItemValueMask = 0x3F;
constexpr std::size_t MaxRunLength = 63;
constexpr u32 FirstRunCharacter = 0x80;  ///< characters from here on may go into a run
/// The most bytes that one character can take: a run of one.
constexpr std::size_t MaxBytesPerCharacter = 3;

/// Below `OneByte` a character takes one byte, below `TwoBytes` two; others go into runs.
struct WideLimits {
    u32 OneByte;
    u32 TwoBytes;
};
constexpr WideLimits PatchFileLimits{0x80, 0x4000};
constexpr WideLimits PackNameLimits{0x7F, 0x3FFF};

/// False when the items take more than 16 bits of length.
bool AppendWideItems(ByteBuffer& output, FNStringView text, WideLimits limits) {
    ByteBuffer items;
    for (std::size_t i = 0; i < text.size();) {
        const u32 c = text[i];
        if (c < limits.OneByte) {
            items.push_back(static_cast<u8>(c));
            ++i;
        } else if (c < limits.TwoBytes) {
            items.push_back(static_cast<u8>(PairItem | c >> 8));
            items.push_back(static_cast<u8>(c));
            ++i;
        } else {
            std::size_t n = 1;
            while (n < MaxRunLength && i + n < text.size() && text[i + n] >= FirstRunCharacter) {
                ++n;
            }
            items.push_back(static_cast<u8>(RunItem | n));
            for (std::size_t k = 0; k < n; ++k) {
                AppendLittle<u16>(items, text[i + k]);
            }
            i += n;
        }
    }
    if (text.size() > UINT16_MAX || items.size() > UINT16_MAX) {
        return false;
    }
    AppendCount(output, static_cast<u16>(text.size()));
    AppendCount(output, static_cast<u16>(items.size()));
    AppendBytes(output, items);
    return true;
}

bool AppendNarrowString(ByteBuffer& output, FNStringView text) {
    const std::string oem = FNtoOem(text);
    // The count includes the NUL, and readers hold the text in a name buffer.
    if (oem.size() > MaxNameLength) {
        return false;
    }
    AppendCount(output, static_cast<u16>(oem.size() + 1));
    AppendBytes(output, AsBytes(oem));
    output.push_back(0);
    return true;
}

bool NextByte(ByteStream& stream, u8& byte) {
    while (stream.Data.empty()) {
        if (!stream.Refill) {
            return false;
        }
        stream.Data = stream.Refill();
        if (stream.Data.empty()) {
            return false;
        }
    }
    byte = stream.Data.front();
    stream.Data = stream.Data.subspan(1);
    return true;
}

/// Exactly `count` characters from exactly the bytes of `items`.
std::optional<FNString> DecodeWideItems(Bytes items, std::size_t count) {
    FNString text;
    text.reserve(count);
    std::size_t i = 0;
    while (text.size() < count) {
        if (i >= items.size()) {
            return std::nullopt;
        }
        const u8 lead = items[i++];
        if ((lead & SignBit) == 0) {
            text.push_back(lead);
        } else if ((lead & ItemKindMask) == PairItem) {
            if (i >= items.size()) {
                return std::nullopt;
            }
            text.push_back(static_cast<FNCHAR>((lead & ItemValueMask) << 8 | items[i++]));
        } else {
            const std::size_t n = lead & ItemValueMask;
            if (n > count - text.size() || 2 * n > items.size() - i) {
                return std::nullopt;
            }
            for (std::size_t k = 0; k < n; ++k, i += 2) {
                text.push_back(LoadLittle<u16>(&items[i]));
            }
        }
    }
    if (i != items.size()) {
        return std::nullopt;
    }
    return text;
}

std::optional<FNString> ReadWideString(ByteStream& stream, std::size_t count,
                                       std::size_t maxLength) {
    const std::optional<u16> byteLength = ReadCount(stream);
    if (!byteLength) {
        return std::nullopt;
    }
    // No characters are no bytes, whatever the length says: none follow it.
    if (count == 0) {
        return FNString();
    }
    // Every character takes one to three bytes; anything else cannot be a string.
    if (count > maxLength || *byteLength < count || *byteLength > MaxBytesPerCharacter * count) {
        return std::nullopt;
    }
    ByteBuffer items(*byteLength);
    if (!StreamRead(items, stream)) {
        return std::nullopt;
    }
    return DecodeWideItems(items, count);
}

std::optional<FNString> ReadNarrowString(ByteStream& stream, std::size_t count,
                                         std::size_t maxLength) {
    if (count == 0) {
        return FNString();
    }
    if (count > maxLength + 1) {
        return std::nullopt;
    }
    std::string bytes(count, '\0');
    if (!StreamRead({reinterpret_cast<u8*>(bytes.data()), bytes.size()}, stream)) {
        return std::nullopt;
    }
    bytes.resize(std::min(bytes.find('\0'), bytes.size()));
    FNString text = OemToFN(bytes);
    if (text.size() > maxLength) {
        return std::nullopt;
    }
    return text;
}

constexpr std::string_view Digits = "0123456789ABCDEF";

struct RadixSuffix {
    char Letter;
    u32 Radix;
};
constexpr RadixSuffix RadixSuffixes[] = {{'h', 16}, {'H', 16}, {'o', 8}, {'O', 8},
                                         {'.', 10}, {'b', 2},  {'B', 2}};

constexpr u32 AppendPieceSize = 512;

}  // namespace

std::size_t EncodeNumber(i32 value, std::span<u8, MaxNumberBytes> output) {
    // In unsigned arithmetic, so that the magnitude of INT32_MIN, 2^31, takes the 5-byte form.
    const u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
    const NumberClass& numberClass =
        *std::find_if(std::begin(NumberClasses), std::end(NumberClasses),
                      [&](const NumberClass& c) { return magnitude <= c.Limit; });
    const u32 leadBits = numberClass.TrailBytes == MaxNumberBytes - 1
                             ? 0
                             : magnitude >> (8 * numberClass.TrailBytes);
    output[0] = static_cast<u8>(numberClass.Lead | leadBits | (value < 0 ? SignBit : 0));
    for (std::size_t i = 0; i < numberClass.TrailBytes; ++i) {
        output[1 + i] = static_cast<u8>(magnitude >> (8 * i));
    }
    return 1 + numberClass.TrailBytes;
}

void AppendBytes(ByteBuffer& output, Bytes bytes) {
    output.insert(output.end(), bytes.begin(), bytes.end());
}

void AppendNumber(ByteBuffer& output, i32 value) {
    u8 bytes[MaxNumberBytes];
    const std::size_t length = EncodeNumber(value, bytes);
    AppendBytes(output, {bytes, length});
}

void AppendCount(ByteBuffer& output, u16 count) {
    if (count < CountEscape) {
        output.push_back(static_cast<u8>(count));
    } else {
        output.push_back(CountEscape);
        AppendLittle<u16>(output, count);
    }
}

bool AppendPackedString(ByteBuffer& output, FNStringView text, StringForm form) {
    return form == StringForm::WIDE ? AppendWideItems(output, text, PatchFileLimits)
                                    : AppendNarrowString(output, text);
}

bool PackName(ByteBuffer& output, FNStringView text) {
    return AppendWideItems(output, text, PackNameLimits);
}

bool StreamRead(MutableBytes destination, ByteStream& stream) {
    std::size_t done = 0;
    while (done < destination.size()) {
        if (stream.Data.empty()) {
            if (!stream.Refill) {
                return false;
            }
            stream.Data = stream.Refill();
            if (stream.Data.empty()) {
                return false;
            }
        }
        const std::size_t n = std::min(stream.Data.size(), destination.size() - done);
        std::copy_n(stream.Data.begin(), n, destination.subspan(done).begin());
        stream.Data = stream.Data.subspan(n);
        done += n;
    }
    return true;
}

std::optional<i32> DecodeNumber(ByteStream& stream) {
    u8 lead = 0;
    if (!NextByte(stream, lead)) {
        return std::nullopt;
    }
    const u8 c = lead & ~SignBit;
    // Tested from the longest class down, so that any class may hold any magnitude; the bits
    // below a class's lead bits are then its magnitude bits.
    const NumberClass& numberClass =
        *std::find_if(std::rbegin(NumberClasses), std::rend(NumberClasses),
                      [c](const NumberClass& k) { return (c & k.Lead) == k.Lead; });
    const std::size_t trailBytes = numberClass.TrailBytes;
    u32 magnitude = static_cast<u32>(c & ~numberClass.Lead);
    u32 low = 0;
    for (std::size_t i = 0; i < trailBytes; ++i) {
        u8 byte = 0;
        if (!NextByte(stream, byte)) {
            return std::nullopt;
        }
        low |= static_cast<u32>(byte) << (8 * i);
    }
    if (trailBytes == 4) {
        magnitude = low;
    } else if (trailBytes > 0) {
        magnitude = magnitude << (8 * trailBytes) | low;
    }
    return static_cast<i32>((lead & SignBit) != 0 ? 0u - magnitude : magnitude);
}

std::optional<u16> ReadCount(ByteStream& stream) {
    u8 first = 0;
    if (!NextByte(stream, first)) {
        return std::nullopt;
    }
    if (first != CountEscape) {
        return first;
    }
    return ReadLittle<u16>(stream);
}

std::optional<FNString> ReadPackedString(ByteStream& stream, StringForm form,
                                         std::size_t maxLength) {
    const std::optional<u16> count = ReadCount(stream);
    if (!count) {
        return std::nullopt;
    }
    return form == StringForm::WIDE ? ReadWideString(stream, *count, maxLength)
                                    : ReadNarrowString(stream, *count, maxLength);
}

i32 ParseNumber(std::string_view text, u32 radix) {
    const std::string_view whole = text;
    if (!text.empty()) {
        for (const RadixSuffix& suffix : RadixSuffixes) {
            if (text.back() == suffix.Letter) {
                radix = suffix.Radix;
                text.remove_suffix(1);
                break;
            }
        }
    }
    // A RADIX statement may set any value: the valid digits are the first radix characters of
    // the sixteen, so a radix below 2 refuses every digit but 0 as a bad digit (error 10), and
    // one above 16 takes the sixteen at its own weight. Neither is an internal error.
    const std::string_view valid = Digits.substr(0, std::min<std::size_t>(radix, Digits.size()));
    i64 value = 0;
    for (const char c : text) {
        const std::size_t digit = valid.find(UpperLetter(c));
        if (digit == std::string_view::npos) {
            // The code is the byte's: a char of 0x80 or more would print as a negative number.
            PrintError(ERR_INVALID_DIGIT, {static_cast<u8>(c), radix, whole});
        }
        // The sum is refused too: a number past INT32_MAX is never what the author meant.
        value = value * radix + static_cast<i64>(digit);
        if (value > INT32_MAX) {
            PrintError(ERR_NUMBER_TOO_LARGE, {whole});
        }
    }
    return static_cast<i32>(value);
}

void AppendObjectData(swapix::SXObject& destination, swapix::SXObject& source) {
    const u32 size = source.Size;
    u8 piece[AppendPieceSize];
    for (u32 offset = 0; offset < size; offset += AppendPieceSize) {
        const u32 length = std::min(AppendPieceSize, size - offset);
        swapix::SXRead(source, piece, offset, length);
        swapix::SXWrite(destination, piece, destination.Size, length);
    }
}

}  // namespace kolvane::util
