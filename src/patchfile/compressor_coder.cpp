#include "patchfile/compressor_coder.h"

#include <algorithm>

namespace kolvane::patchfile {

namespace {

constexpr u32 ByteBits = 8;
/// Counts are u16; the unseen marker is never among the counts of listed symbols.
constexpr u32 CountBits = 16;
/// Rebuilds that move this many lengths or more start the intervals afresh; fewer than the second
/// figure let them grow.
constexpr u32 ManyMoves = 16;
constexpr u32 FewMoves = 8;

void PutByte(BitOutput& output, u8 byte) {
    output.Buffer[output.Fill++] = byte;
    if (output.Fill == output.Buffer.size()) {
        output.Sink(output.Buffer);
        output.Fill = 0;
    }
}

/// The counts of the listed symbols by list position. A rebuild reads them many times and they do
/// not change while it runs, so it gathers them once and exchanges them along with the symbols.
using PositionCounts = std::array<u16, CoderSlots>;

/// While only the escape is listed, the placeholder at position 1 counts as a symbol with count 0.
void GatherCounts(const AdaptiveCoder& coder, PositionCounts& counts) {
    const u32 listed = std::max<u32>(coder.SortedCount, 2);
    for (u32 position = 0; position < listed; ++position) {
        counts[position] = coder.Count[coder.Sorted[position]];
    }
}

/// FirstCode[0] = 1, FirstCode[L] = 2 FirstCode[L - 1] - LengthCount[L]; group L counts up from it.
void AssignCodes(AdaptiveCoder& coder) {
    u32 firstCode = 1;
    u32 position = 0;
    for (u32 length = 1; length <= coder.UsedLength; ++length) {
        firstCode = 2 * firstCode - coder.LengthCount[length];
        for (u32 k = 0; k < coder.LengthCount[length]; ++k) {
            const u16 symbol = coder.Sorted[position + k];
            coder.Code[symbol] = static_cast<u16>(firstCode + k);
            coder.CodeLength[symbol] = static_cast<u8>(length);
        }
        position += coder.LengthCount[length];
    }
}

/// Groups the list by the highest set bit of the counts, higher first. Counts 0 and 1 stay behind
/// in whatever order the exchanges leave them; the decoder relies on exactly this order.
///
/// Pass b gathers the counts of 2^b or more (those that share a bit with the mask of bits b to 15)
/// at the front by exchanges, b running down from the largest count's highest bit to 1. Before
/// each pass's exchanges, positions [0, i) hold such counts and position i does not; so once the
/// number of counts of 2^b or more is known, the pass can stop at the last one it moves, or make no
/// exchange at all, with the very exchanges of a scan to the end.
void SortByMagnitude(AdaptiveCoder& coder, PositionCounts& counts) {
    const u32 n = coder.SortedCount;
    std::array<u32, CountBits + 1> byWidth{};
    for (u32 k = 0; k < n; ++k) {
        ++byWidth[std::bit_width(counts[k])];
    }
    u32 width = CountBits;
    while (width > 0 && byWidth[width] == 0) {
        --width;
    }
    if (width == 0) {
        return;  // all counts are 0
    }
    u32 bit = width - 1;
    u32 reaching = byWidth[width];  // counts of 2^bit or more
    u32 i = 0;
    for (;;) {
        const u32 threshold = u32{1} << bit;
        while (i < n && counts[i] >= threshold) {
            ++i;
        }
        if (i + 1 >= n) {
            return;
        }
        u32 j = i;
        for (u32 k = i + 1; j < reaching; ++k) {
            if (counts[k] >= threshold) {
                std::swap(coder.Sorted[j], coder.Sorted[k]);
                std::swap(counts[j], counts[k]);
                ++j;
            }
        }
        if (j != i) {
            i = j - 1;
        }
        if (bit <= 1) {
            return;  // the next mask would hold every bit
        }
        --bit;
        reaching += byWidth[bit + 1];
    }
}

/// The first symbol of group `length` moves up a length and its last two down one.
bool TryPromotion(AdaptiveCoder& coder, const PositionCounts& counts, u32 length, u32 start) {
    const u32 members = coder.LengthCount[length];
    if (members < 3 || length >= coder.Shape.MaxLength) {
        return false;
    }
    const u32 last = start + members - 1;
    if (counts[start] < u32{counts[last]} + counts[last - 1]) {
        return false;
    }
    coder.LengthCount[length - 1] += 1;
    coder.LengthCount[length] -= 3;
    coder.LengthCount[length + 1] += 2;
    if (length == coder.UsedLength) {
        ++coder.UsedLength;
    }
    return true;
}

/// One code of group `length` splits in two, and two of a longer group M join in one, when the
/// counts say that the longer codes are the dearer. An empty group M still takes the count at its
/// start, which is the first of the next group.
bool TryExchange(AdaptiveCoder& coder, const PositionCounts& counts, u32 length, u32 start) {
    u16 rest = counts[start + coder.LengthCount[length] - 1];
    u32 longerStart = start + coder.LengthCount[length] + coder.LengthCount[length + 1];
    for (u32 longer = length + 2; longer <= coder.UsedLength;
         longerStart += coder.LengthCount[longer++]) {
        rest = static_cast<u16>(rest - counts[longerStart]);
        if (coder.LengthCount[longer] < 2) {
            continue;
        }
        if (static_cast<i16>(rest) < 0 || rest < counts[longerStart + 1]) {
            coder.LengthCount[length] -= 1;
            coder.LengthCount[length + 1] += 2;
            coder.LengthCount[longer - 1] += 1;
            coder.LengthCount[longer] -= 2;
            if (coder.LengthCount[coder.UsedLength] == 0) {
                --coder.UsedLength;
            }
            return true;
        }
    }
    return false;
}

/// Makes the move at the shortest length where one applies; false when none does.
bool MoveOnce(AdaptiveCoder& coder, const PositionCounts& counts) {
    u32 start = 0;
    for (u32 length = 1; length <= coder.UsedLength; start += coder.LengthCount[length++]) {
        if (coder.LengthCount[length] != 0 && (TryPromotion(coder, counts, length, start) ||
                                               TryExchange(coder, counts, length, start))) {
            return true;
        }
    }
    return false;
}

/// Returns the number of moves; after each one the scan starts again at length 1.
u32 AdjustLengths(AdaptiveCoder& coder, const PositionCounts& counts) {
    u32 moves = 0;
    while (MoveOnce(coder, counts)) {
        ++moves;
    }
    return moves;
}

void HalveCounts(AdaptiveCoder& coder) {
    for (u32 i = 0; i < coder.SortedCount; ++i) {
        coder.Count[coder.Sorted[i]] >>= 1;
    }
}

/// The new symbol takes the placeholder's place, or a code of the longest splittable length is
/// split in two.
void AddSymbol(AdaptiveCoder& coder, u16 symbol) {
    coder.Count[symbol] = 1;
    coder.Sorted[coder.SortedCount++] = symbol;
    if (coder.SortedCount > 2) {
        u32 split = 0;
        if (coder.UsedLength < coder.Shape.MaxLength) {
            split = coder.UsedLength++;
        } else {
            split = coder.Shape.MaxLength - 1u;
            while (split > 1 && coder.LengthCount[split] == 0) {
                --split;
            }
        }
        coder.LengthCount[split] -= 1;
        coder.LengthCount[split + 1] += 2;
    }
    AssignCodes(coder);
}

}  // namespace

void StorePending(BitOutput& output) {
    output.PendingCount -= BitsPerStore;
    const u32 word = static_cast<u32>(output.Pending >> output.PendingCount);
    u8* const to = &output.Buffer[output.Fill];
    for (u32 k = 0; k < BytesPerStore; ++k) {
        to[k] = static_cast<u8>(word >> (ByteBits * (BytesPerStore - 1 - k)));
    }
    output.Fill += BytesPerStore;
    if (output.Fill == output.Buffer.size()) {
        output.Sink(output.Buffer);
        output.Fill = 0;
    }
}

void FinishBits(BitOutput& output) {
    const u32 padding = (ByteBits - output.PendingCount % ByteBits) % ByteBits;
    output.Pending <<= padding;
    output.PendingCount += padding;
    while (output.PendingCount != 0) {
        output.PendingCount -= ByteBits;
        PutByte(output, static_cast<u8>(output.Pending >> output.PendingCount));
    }
    if (output.Fill != 0) {
        output.Sink(output.Buffer.first(output.Fill));
        output.Fill = 0;
    }
}

void RebuildCoder(AdaptiveCoder& coder) {
    if (--coder.HalveCountdown == 0) {
        HalveCounts(coder);
    }
    PositionCounts counts;
    GatherCounts(coder, counts);
    SortByMagnitude(coder, counts);
    const u32 moves = AdjustLengths(coder, counts);
    if (moves >= ManyMoves) {
        coder.Interval = coder.InitialInterval;
        coder.HalveInterval = coder.InitialHalveInterval;
    } else if (moves < FewMoves && coder.HalveInterval != 1) {
        coder.Interval = static_cast<u16>(coder.Interval * 2);
        coder.HalveCountdown >>= 1;
        coder.HalveInterval >>= 1;
    }
    coder.Countdown = coder.Interval;
    if (coder.HalveCountdown == 0) {
        coder.HalveCountdown = coder.HalveInterval;
    }
    AssignCodes(coder);
}

void StartCoder(AdaptiveCoder& coder, CoderShape shape, u16 rebuildInterval, u16 halveInterval) {
    coder = {};
    coder.Shape = shape;
    coder.Escape = shape.SymbolCount;
    coder.Placeholder = static_cast<u16>(shape.SymbolCount + 1);
    std::fill_n(coder.Count.begin(), shape.SymbolCount, UnseenCount);
    coder.Sorted[0] = coder.Escape;
    coder.Sorted[1] = coder.Placeholder;
    coder.SortedCount = 1;
    coder.LengthCount[1] = 2;
    coder.UsedLength = 1;
    coder.Countdown = coder.Interval = coder.InitialInterval = rebuildInterval;
    coder.HalveCountdown = coder.HalveInterval = coder.InitialHalveInterval = halveInterval;
    AssignCodes(coder);
}

void CodeFirstUse(AdaptiveCoder& coder, BitOutput& output, u16 symbol) {
    PutBits(output, coder.Code[coder.Escape], coder.CodeLength[coder.Escape]);
    PutBits(output, symbol, coder.Shape.RawBits);
    CountUse(coder, coder.Escape);
    AddSymbol(coder, symbol);
}

}  // namespace kolvane::patchfile
