#include "patchfile/compressor_coder.h"

#include <algorithm>

namespace kolvane::patchfile {

namespace {

constexpr u32 ByteBits = 8;
constexpr u16 TopBit = 0x8000;
constexpr u16 AllBits = 0xFFFF;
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

bool IsSeen(const AdaptiveCoder& coder, u16 symbol) {
    return coder.Count[symbol] != UnseenCount;
}

/// The list position at which group `length` starts, whether or not it is empty.
u32 GroupStart(const AdaptiveCoder& coder, u32 length) {
    u32 start = 0;
    for (u32 shorter = 1; shorter < length; ++shorter) {
        start += coder.LengthCount[shorter];
    }
    return start;
}

u16 CountAt(const AdaptiveCoder& coder, u32 position) {
    return coder.Count[coder.Sorted[position]];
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
void SortByMagnitude(AdaptiveCoder& coder) {
    const u32 n = coder.SortedCount;
    u16 largest = 0;
    for (u32 i = 0; i < n; ++i) {
        largest = std::max(largest, CountAt(coder, i));
    }
    if (largest == 0) {
        return;
    }
    u16 mask = TopBit;
    while ((largest & mask) == 0) {
        mask = static_cast<u16>((mask >> 1) | TopBit);
    }
    u32 i = 0;
    for (;;) {
        while (i < n && (CountAt(coder, i) & mask) != 0) {
            ++i;
        }
        if (i == n || i + 1 == n) {
            return;
        }
        u32 j = i;
        for (u32 k = i + 1; k < n; ++k) {
            if ((CountAt(coder, k) & mask) != 0) {
                std::swap(coder.Sorted[j], coder.Sorted[k]);
                ++j;
            }
        }
        if (j != i) {
            i = j - 1;
        }
        mask = static_cast<u16>((mask >> 1) | TopBit);
        if (mask == AllBits) {
            return;
        }
    }
}

/// The first symbol of group `length` moves up a length and its last two down one.
bool TryPromotion(AdaptiveCoder& coder, u32 length, u32 start) {
    const u32 members = coder.LengthCount[length];
    if (members < 3 || length >= coder.Shape.MaxLength) {
        return false;
    }
    const u32 last = start + members - 1;
    if (CountAt(coder, start) < u32{CountAt(coder, last)} + CountAt(coder, last - 1)) {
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
/// counts say that the longer codes are the dearer.
bool TryExchange(AdaptiveCoder& coder, u32 length, u32 start) {
    u16 rest = CountAt(coder, start + coder.LengthCount[length] - 1);
    for (u32 longer = length + 2; longer <= coder.UsedLength; ++longer) {
        const u32 longerStart = GroupStart(coder, longer);
        rest = static_cast<u16>(rest - CountAt(coder, longerStart));
        if (coder.LengthCount[longer] < 2) {
            continue;
        }
        if (static_cast<i16>(rest) < 0 || rest < CountAt(coder, longerStart + 1)) {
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

/// Returns the number of moves; after each one the scan starts again at length 1.
u32 AdjustLengths(AdaptiveCoder& coder) {
    u32 moves = 0;
    u32 length = 1;
    while (length <= coder.UsedLength) {
        if (coder.LengthCount[length] != 0) {
            const u32 start = GroupStart(coder, length);
            if (TryPromotion(coder, length, start) || TryExchange(coder, length, start)) {
                ++moves;
                length = 1;
                continue;
            }
        }
        ++length;
    }
    return moves;
}

void HalveCounts(AdaptiveCoder& coder) {
    for (u32 i = 0; i < coder.SortedCount; ++i) {
        coder.Count[coder.Sorted[i]] >>= 1;
    }
}

void Rebuild(AdaptiveCoder& coder) {
    if (--coder.HalveCountdown == 0) {
        HalveCounts(coder);
    }
    SortByMagnitude(coder);
    const u32 moves = AdjustLengths(coder);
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

void CountUse(AdaptiveCoder& coder, u16 symbol) {
    ++coder.Count[symbol];
    if (--coder.Countdown == 0) {
        Rebuild(coder);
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

void PutBits(BitOutput& output, u32 value, u32 count) {
    u32 bits = (output.Pending << count) | (value & ((u32{1} << count) - 1));
    u32 held = output.PendingCount + count;
    while (held >= ByteBits) {
        held -= ByteBits;
        PutByte(output, static_cast<u8>(bits >> held));
    }
    output.Pending = bits & ((u32{1} << held) - 1);
    output.PendingCount = held;
}

void FinishBits(BitOutput& output) {
    if (output.PendingCount != 0) {
        PutBits(output, 0, ByteBits - output.PendingCount);
    }
    if (output.Fill != 0) {
        output.Sink(output.Buffer.first(output.Fill));
        output.Fill = 0;
    }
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

void CodeSymbol(AdaptiveCoder& coder, BitOutput& output, u16 symbol) {
    if (IsSeen(coder, symbol)) {
        PutBits(output, coder.Code[symbol], coder.CodeLength[symbol]);
        CountUse(coder, symbol);
        return;
    }
    PutBits(output, coder.Code[coder.Escape], coder.CodeLength[coder.Escape]);
    PutBits(output, symbol, coder.Shape.RawBits);
    CountUse(coder, coder.Escape);
    AddSymbol(coder, symbol);
}

}  // namespace kolvane::patchfile
