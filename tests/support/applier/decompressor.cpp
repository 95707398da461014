/*
 * Decodes one compressed stream: it reads bits, then replays literals and window matches until an
 * offset of 0. Three adaptive Coders, for literals, match lengths and the high part of offsets,
 * turn bits into symbols; each starts with only an escape and learns symbols as they appear. Their
 * state depends on all symbols before, so a change to how they count, sort or rebalance can
 * misread everything that follows. Decode builds bytes and tokens together, and each public
 * function returns one of the two.
 */
#include "support/applier/decompressor.h"

#include <cstdint>
#include <vector>

namespace kolvane::test::applier {

namespace {

// Thrown inside the decoder when the stream breaks a rule; Decompress turns it into none.
struct Malformed {};

void Check(bool holds) {
    if (!holds) {
        throw Malformed{};
    }
}

class BitReader {
public:
    explicit BitReader(std::string_view bytes) : bytes_(bytes) {}

    unsigned Bit() {
        Check(next_ < bytes_.size() * 8);
        const auto byte = static_cast<unsigned char>(bytes_[next_ / 8]);
        // The high bit of a byte comes first: 0xB5 yields 1, 0, 1, 1 as its first four bits.
        const unsigned bit = (byte >> (7 - next_ % 8)) & 1u;
        ++next_;
        return bit;
    }

    unsigned Bits(int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i) {
            value = value * 2 + Bit();
        }
        return value;
    }

    /// The padding up to the byte boundary is zero, and nothing follows it.
    void CheckEnd() {
        while (next_ % 8 != 0) {
            Check(Bit() == 0);
        }
        Check(next_ == bytes_.size() * 8);
    }

private:
    std::string_view bytes_;
    std::size_t next_ = 0;
};

/// One adaptive Huffman coder, kept as the format describes it: a list of symbols grouped by code
/// length, with the escape and (while alone) a placeholder at its start.
class Coder {
public:
    Coder(int symbols, int rawBits, int maxLength, int rebuild, int halve)
        : symbols_(symbols),
          rawBits_(rawBits),
          maxLength_(maxLength),
          count_(symbols + 1, kUnseen),
          perLength_(maxLength + 2, 0),
          rebuildStart_(rebuild),
          halveStart_(halve),
          countdown_(rebuild),
          interval_(rebuild),
          halveCountdown_(halve),
          halveInterval_(halve) {
        count_[symbols_] = 0;  // the escape
        // The escape and the placeholder share the two one-bit codes, so the code set is complete
        // from the start. listed_ leaves the placeholder out, so its code fails the check in
        // Decode.
        list_ = {symbols_, kPlaceholder};
        listed_ = 1;
        perLength_[1] = 2;
        usedLength_ = 1;
    }

    int Decode(BitReader& in) {
        const int position = ReadPosition(in);
        Check(position < listed_);
        const int symbol = list_[position];
        if (symbol != symbols_) {
            Used(symbol);
            return symbol;
        }
        const int fresh = static_cast<int>(in.Bits(rawBits_));
        Check(count_[fresh] == kUnseen);
        // The escape is counted, and a rebuild may run, before the new symbol joins; the other
        // order would let that rebuild weigh the newcomer too. Add leaves the countdown alone, so
        // a decoded symbol ticks it once.
        Used(symbols_);
        Add(fresh);
        return fresh;
    }

private:
    // Marks a symbol not yet listed. A count halved down to 0 differs from it, so a known symbol
    // stays known.
    static constexpr int kUnseen = 0x8000;
    static constexpr int kPlaceholder = -1;

    int Count(int position) const {
        const int symbol = list_[position];
        return symbol == kPlaceholder ? 0 : count_[symbol];
    }

    int Start(int length) const {
        int start = 0;
        for (int shorter = 1; shorter < length; ++shorter) {
            start += perLength_[shorter];
        }
        return start;
    }

    int ReadPosition(BitReader& in) const {
        int value = 0;
        // The number of prefixes at this length that lead to longer codes; a value from first up
        // is a complete code. With one code of length 1 and two of length 2, bit 1 gives position
        // 0, 00 gives 1 and 01 gives 2.
        int first = 1;
        int before = 0;
        for (int length = 1; length <= maxLength_; ++length) {
            value = 2 * value + static_cast<int>(in.Bit());
            first = 2 * first - perLength_[length];
            if (value >= first) {
                return before + value - first;
            }
            before += perLength_[length];
        }
        throw Malformed{};
    }

    void Used(int symbol) {
        count_[symbol] += 1;
        countdown_ -= 1;
        if (countdown_ == 0) {
            Rebuild();
        }
    }

    void Add(int symbol) {
        count_[symbol] = 1;
        if (listed_ == 1) {
            list_[1] = symbol;
            listed_ = 2;
            return;
        }
        list_.push_back(symbol);
        ++listed_;
        // Splitting one code into two that are a bit longer makes room for one symbol and keeps
        // the set complete: two codes of length 1 become one of length 1 and two of length 2. At
        // full depth the longest code below maxLength_ is split.
        int split;
        if (usedLength_ < maxLength_) {
            split = usedLength_;
            ++usedLength_;
        } else {
            split = maxLength_ - 1;
            while (perLength_[split] == 0) {
                --split;
            }
        }
        perLength_[split] -= 1;
        perLength_[split + 1] += 2;
    }

    void Rebuild() {
        halveCountdown_ -= 1;
        if (halveCountdown_ == 0) {
            // Stops at listed_ and not at the end of the list, because the placeholder, -1, is no
            // index into count_.
            for (int i = 0; i < listed_; ++i) {
                count_[list_[i]] /= 2;
            }
        }
        Sort();
        const int moves = Adjust();
        // Many moves mean the statistics are shifting, so the starting pace returns. Few moves
        // double the gap between rebuilds and halve the rebuilds per halving: literals go from 64
        // and 16 to 128 and 8, and at most to 1024 and 1.
        if (moves >= 16) {
            interval_ = rebuildStart_;
            halveInterval_ = halveStart_;
        } else if (moves < 8 && halveInterval_ != 1) {
            interval_ *= 2;
            halveCountdown_ /= 2;
            halveInterval_ /= 2;
        }
        countdown_ = interval_;
        if (halveCountdown_ == 0) {
            halveCountdown_ = halveInterval_;
        }
    }

    // Orders the list by power of two only. The mask holds every bit from 15 down to its lowest,
    // so marked means a count of at least that lowest bit. Counts 5, 9, 4 become 9, 5, 4, while 4,
    // 9, 5 become 9, 4, 5. The exact swaps matter, as a code names a position and not a symbol.
    void Sort() {
        const int n = listed_;
        int top = 0;
        for (int i = 0; i < n; ++i) {
            if (Count(i) > top) {
                top = Count(i);
            }
        }
        if (top == 0) {
            return;
        }
        unsigned mask = 0x8000;
        while ((static_cast<unsigned>(top) & mask) == 0) {
            mask = (mask >> 1) | 0x8000;
        }
        auto marked = [&](int position) {
            return (static_cast<unsigned>(Count(position)) & mask) != 0;
        };
        int i = 0;
        while (true) {
            while (i < n && marked(i)) {
                ++i;
            }
            if (i == n || i + 1 == n) {
                return;
            }
            int j = i;
            for (int k = i + 1; k < n; ++k) {
                if (marked(k)) {
                    const int held = list_[j];
                    list_[j] = list_[k];
                    list_[k] = held;
                    ++j;
                }
            }
            if (j != i) {
                i = j - 1;
            }
            mask = (mask >> 1) | 0x8000;
            if (mask == 0xFFFF) {
                return;
            }
        }
    }

    // One pass over the lengths; true when it made a move.
    bool Move() {
        for (int length = 1; length <= usedLength_; ++length) {
            const int members = perLength_[length];
            if (members == 0) {
                continue;
            }
            const int first = Start(length);
            const int last = first + members - 1;
            // Shortens the first code by a bit and lengthens the last two, which costs nothing
            // when the first count is at least their sum, as with 9, 5, 4. The code space used
            // stays the same.
            if (members >= 3 && length < maxLength_ &&
                Count(first) >= Count(last) + Count(last - 1)) {
                perLength_[length - 1] += 1;
                perLength_[length] -= 3;
                perLength_[length + 1] += 2;
                if (length == usedLength_) {
                    ++usedLength_;
                }
                return true;
            }
            // Weighs one more bit for the last symbol here against one bit less for symbols
            // further down. With count 5 here and 3, 3 at length + 2, rest is 2, less than 3, so 6
            // is saved for 5. A rest below 0 when read as signed also means a gain.
            std::uint16_t rest = static_cast<std::uint16_t>(Count(last));
            for (int m = length + 2; m <= usedLength_; ++m) {
                const int start = Start(m);
                rest = static_cast<std::uint16_t>(rest - Count(start));
                if (perLength_[m] < 2) {
                    continue;
                }
                if (static_cast<std::int16_t>(rest) < 0 || rest < Count(start + 1)) {
                    perLength_[length] -= 1;
                    perLength_[length + 1] += 2;
                    perLength_[m - 1] += 1;
                    perLength_[m] -= 2;
                    if (perLength_[usedLength_] == 0) {
                        --usedLength_;
                    }
                    return true;
                }
            }
        }
        return false;
    }

    int Adjust() {
        int moves = 0;
        while (Move()) {
            ++moves;
        }
        return moves;
    }

    int symbols_;
    int rawBits_;
    int maxLength_;
    std::vector<int> count_;
    std::vector<int> list_;
    int listed_;
    std::vector<int> perLength_;
    int usedLength_;
    int rebuildStart_;
    int halveStart_;
    int countdown_;
    int interval_;
    int halveCountdown_;
    int halveInterval_;
};

struct Decoded {
    std::string Data;
    std::vector<Token> Tokens;
};

Decoded Decode(std::string_view stream) {
    BitReader in(stream);
    Check(in.Bits(16) == 0xB59C);
    in.Bits(16);  // 0x00 and 0xFF, not checked by the applier
    const int rebuild = static_cast<int>(in.Bits(12));
    const int halve = static_cast<int>(in.Bits(12));
    in.Bits(4);
    // A countdown that started at 0 would step to -1 and miss the test for 0.
    Check(rebuild > 0 && halve > 0);

    // Only the other two coders take their pace from the stream. In each coder the raw bits of an
    // escape span exactly its symbols, so they cannot index past count_.
    Coder literals(256, 8, 16, 64, 16);
    Coder lengths(64, 6, 12, rebuild, halve);
    Coder offsets(64, 6, 12, rebuild, halve);
    std::vector<char> window(8192, '\0');
    std::size_t at = 0;
    Decoded decoded;
    std::string& out = decoded.Data;
    auto put = [&](char byte) {
        out.push_back(byte);
        window[at % window.size()] = byte;
        ++at;
    };
    while (true) {
        if (in.Bit() == 0) {
            put(static_cast<char>(literals.Decode(in)));
            decoded.Tokens.push_back({});
            continue;
        }
        const int offset = static_cast<int>(in.Bits(7)) + 128 * offsets.Decode(in);
        // The end mark has no length after it. The offsets left give distances 2 to 63 * 128 + 127
        // + 1 = 8192, just the size of the window.
        if (offset == 0) {
            break;
        }
        const int length = lengths.Decode(in);
        // A length within the distance means that a match never reads bytes it has written itself.
        Check(length >= 3 && length <= offset + 1);
        decoded.Tokens.push_back({length, offset + 1});
        for (int i = 0; i < length; ++i) {
            // The window size is added first so that the unsigned sum stays above 0. A match
            // reaching back before the first byte reads the zeros the window starts with.
            put(window[(at + window.size() - offset - 1) % window.size()]);
        }
    }
    in.CheckEnd();
    return decoded;
}

}  // namespace

std::optional<std::string> Decompress(std::string_view stream) {
    try {
        return Decode(stream).Data;
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

std::optional<std::vector<Token>> DecompressTokens(std::string_view stream) {
    try {
        return Decode(stream).Tokens;
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

}  // namespace kolvane::test::applier
