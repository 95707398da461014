// The file checksum.
//
// Reg31 is the exclusive OR, over every byte b(i) of a file of length L, of b(i) turned left
// (L - i) mod 31 times by 8 bits within 31 bits; Reg30 the same within 30 bits, (L - i) mod 30
// times. A turn within n bits repeated n times is the identity, which is what lets a piece be added
// at any time: it is turned into line with the file's end by the phases, L mod 31 and L mod 30.
#include "util/checksum.h"

namespace kolvane::util {

namespace {

constexpr u32 Width31 = 31;
constexpr u32 Width30 = 30;

constexpr u32 Mask(u32 width) {
    return (1u << width) - 1;
}

/// Turns `x` left by `bits` within `width` bits.
constexpr u32 Turn(u32 x, u32 bits, u32 width) {
    return ((x >> (width - bits)) | (x << bits)) & Mask(width);
}

constexpr u32 TurnBits(ChecksumMode mode) {
    return static_cast<u32>(mode);
}

/// Turns `x` by 8 bits `count` times within `width` bits.
constexpr u32 TurnTimes(u32 x, u32 count, u32 width) {
    for (u32 i = 0; i < count; ++i) {
        x = Turn(x, TurnBits(ChecksumMode::EIGHT_BITS), width);
    }
    return x;
}

/// Turns `x` left by any number of bits below `width`.
constexpr u32 TurnBy(u32 x, u32 bits, u32 width) {
    return bits == 0 ? x : Turn(x, bits, width);
}

/// The bits of a word gathered into `width` bits, bit p going to bit p mod width: a byte at bit
/// 8k of the word is so turned k times.
constexpr u32 Fold(u64 word, u32 width) {
    return static_cast<u32>((word & Mask(width)) ^ ((word >> width) & Mask(width)) ^
                            (word >> (2 * width)));
}

constexpr u32 WordBytes = 8;

/// The eight bytes at `bytes` as one number, the first byte highest.
u64 LoadFirstHighest(const u8* bytes) {
    return __builtin_bswap64(LoadLittle<u64>(bytes));
}

/// Eight bytes at once: a register turned once per byte, each byte turned once per byte after
/// it and once more, which is what eight single steps do.
u32 AddWord(u32 reg, u64 word, u32 width) {
    constexpr u32 bitsPerWord = WordBytes * static_cast<u32>(ChecksumMode::EIGHT_BITS);
    return TurnBy(reg, bitsPerWord % width, width) ^
           Turn(Fold(word, width), TurnBits(ChecksumMode::EIGHT_BITS), width);
}

/// The registers after the bytes of `piece`, turning by `bits` per byte.
void AddBytes(u32& reg31, u32& reg30, Bytes piece, u32 bits) {
    std::size_t at = 0;
    if (bits == TurnBits(ChecksumMode::EIGHT_BITS)) {
        for (; at + WordBytes <= piece.size(); at += WordBytes) {
            const u64 word = LoadFirstHighest(piece.data() + at);
            reg31 = AddWord(reg31, word, Width31);
            reg30 = AddWord(reg30, word, Width30);
        }
    }
    for (; at < piece.size(); ++at) {
        reg31 = Turn(reg31 ^ piece[at], bits, Width31);
        reg30 = Turn(reg30 ^ piece[at], bits, Width30);
    }
}

/// (a - b) mod n, for a and b below n.
constexpr u32 Behind(u32 a, u32 b, u32 n) {
    return (a + n - b) % n;
}

static_assert(Turn(0x616263, 8, Width31) == 0x61626300);
static_assert(Turn(0x616263, 8, Width30) == 0x21626301);
static_assert(TurnTimes(0x12345, Width31, Width31) == 0x12345);

}  // namespace

void AppendToChecksum(FileChecksum& checksum, Bytes piece, ChecksumMode mode) {
    checksum.Phase31 = static_cast<u8>((checksum.Phase31 + piece.size() % Width31) % Width31);
    checksum.Phase30 = static_cast<u8>((checksum.Phase30 + piece.size() % Width30) % Width30);
    const u32 bits = TurnBits(mode);
    u32 reg31 = checksum.Reg31;
    u32 reg30 = checksum.Reg30;
    AddBytes(reg31, reg30, piece, bits);
    checksum.Reg31 = reg31;
    checksum.Reg30 = reg30;
}

void UpdateChecksum(Bytes piece, u32 position, FileChecksum& checksum) {
    const u32 p31 = position % Width31;
    const u32 p30 = position % Width30;
    // Turn the registers back to where the file stood at `position`, add the piece, and turn
    // them forward again to the file's end.
    u32 reg31 =
        TurnTimes(checksum.Reg31, Behind(p31, checksum.Phase31 % Width31, Width31), Width31);
    u32 reg30 =
        TurnTimes(checksum.Reg30, Behind(p30, checksum.Phase30 % Width30, Width30), Width30);
    AddBytes(reg31, reg30, piece, TurnBits(ChecksumMode::EIGHT_BITS));
    const u32 e31 = static_cast<u32>((p31 + piece.size()) % Width31);
    const u32 e30 = static_cast<u32>((p30 + piece.size()) % Width30);
    checksum.Reg31 = TurnTimes(reg31, Behind(checksum.Phase31 % Width31, e31, Width31), Width31);
    checksum.Reg30 = TurnTimes(reg30, Behind(checksum.Phase30 % Width30, e30, Width30), Width30);
}

}  // namespace kolvane::util
