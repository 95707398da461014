// The bit output and the adaptive Huffman coders of the compressed stream.
//
// A coder's codes depend on every symbol coded before, and the program that applies patches runs
// the same adaptation, so each step below (counts, rebuild intervals, the order of the list and how
// lengths move) is part of the format. The invariants a coder keeps:
// - Sorted[0, SortedCount) lists the symbols that have codes; while only the escape is listed,
//   position 1 holds a placeholder that counts as a code of its own.
// - The list is grouped by code length: group L is the LengthCount[L] positions that follow groups
//   1 to L - 1, and the lengths always fill the code space exactly (the code is complete).
// - Code and CodeLength hold the canonical codes of the list as it stands.
#pragma once

#include <array>
#include <functional>
#include <limits>

#include "platform/basics.h"

namespace kolvane::patchfile {

/// Receives each full output buffer, and at the end the used part of the last one.
using SqueezeSinkFunction = std::function<void(Bytes)>;

/// Bits packed into bytes from the most significant bit down. They wait in Pending and go to the
/// buffer four bytes at a time, so Buffer's size must be a multiple of four; the buffer still
/// reaches the sink only when full, and at the end.
struct BitOutput {
    MutableBytes Buffer;
    std::size_t Fill = 0;  ///< whole bytes in Buffer; a multiple of four until the end
    u64 Pending = 0;       ///< the bits not yet stored in the low PendingCount bits; the rest stale
    u32 PendingCount = 0;  ///< 0 to 31 between calls
    SqueezeSinkFunction Sink;
};

inline constexpr u32 MaxBitsPerPut = 32;
/// Pending bits are stored one u32 at a time.
inline constexpr u32 BytesPerStore = sizeof(u32);
inline constexpr u32 BitsPerStore = std::numeric_limits<u32>::digits;

/// Stores the oldest BitsPerStore pending bits.
void StorePending(BitOutput& output);

/// Writes the low `count` bits of `value`, the highest first; `count` is at most MaxBitsPerPut.
/// Inline, as it runs for every code.
inline void PutBits(BitOutput& output, u32 value, u32 count) {
    const u64 mask = (u64{1} << count) - 1;
    output.Pending = (output.Pending << count) | (value & mask);
    output.PendingCount += count;
    if (output.PendingCount >= BitsPerStore) {
        StorePending(output);
    }
}

/// Pads the last byte with 0 bits and hands the used part of the buffer to the sink.
void FinishBits(BitOutput& output);

struct CoderShape {
    u16 SymbolCount;  ///< the escape is the symbol SymbolCount
    u8 RawBits;       ///< what follows the escape
    u8 MaxLength;     ///< the longest code
};
inline constexpr CoderShape LiteralCoderShape{256, 8, 16};
inline constexpr CoderShape LengthCoderShape{64, 6, 12};
inline constexpr CoderShape OffsetCoderShape{64, 6, 12};

inline constexpr std::size_t MaxCoderSymbols = 256;
inline constexpr std::size_t MaxCodeLength = 16;
/// The symbols, the escape and the placeholder.
inline constexpr std::size_t CoderSlots = MaxCoderSymbols + 2;

struct AdaptiveCoder {
    CoderShape Shape{};
    u16 Escape = 0;
    u16 Placeholder = 0;
    std::array<u16, CoderSlots> Count{};
    std::array<u16, CoderSlots> Sorted{};
    u16 SortedCount = 0;
    /// Indexed by length; the ends stay 0 so that a move never needs a bounds check.
    std::array<u16, MaxCodeLength + 2> LengthCount{};
    u16 UsedLength = 0;
    u16 Countdown = 0;
    u16 Interval = 0;
    u16 HalveCountdown = 0;
    u16 HalveInterval = 0;
    u16 InitialInterval = 0;
    u16 InitialHalveInterval = 0;
    std::array<u16, CoderSlots> Code{};
    std::array<u8, CoderSlots> CodeLength{};
};

/// The count of a symbol that has never been coded.
inline constexpr u16 UnseenCount = 0x8000;

void StartCoder(AdaptiveCoder& coder, CoderShape shape, u16 rebuildInterval, u16 halveInterval);
/// Sorts the list, moves the lengths and recomputes the codes; CountUse calls it every Interval
/// uses.
void RebuildCoder(AdaptiveCoder& coder);
/// Codes a symbol's first use: the escape, then the raw symbol, which gets a code.
void CodeFirstUse(AdaptiveCoder& coder, BitOutput& output, u16 symbol);

inline bool IsSeen(const AdaptiveCoder& coder, u16 symbol) {
    return coder.Count[symbol] != UnseenCount;
}

/// Counts a use of a listed symbol (or of the escape) and rebuilds when the interval is up.
inline void CountUse(AdaptiveCoder& coder, u16 symbol) {
    ++coder.Count[symbol];
    if (--coder.Countdown == 0) {
        RebuildCoder(coder);
    }
}

/// Writes the symbol's code (or the escape and the raw symbol) and adapts the coder. Inline, as it
/// runs for every symbol.
inline void CodeSymbol(AdaptiveCoder& coder, BitOutput& output, u16 symbol) {
    if (!IsSeen(coder, symbol)) {
        CodeFirstUse(coder, output, symbol);
        return;
    }
    PutBits(output, coder.Code[symbol], coder.CodeLength[symbol]);
    CountUse(coder, symbol);
}

}  // namespace kolvane::patchfile
