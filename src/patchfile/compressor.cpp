#include "patchfile/compressor.h"

#include <algorithm>
#include <optional>

namespace kolvane::patchfile {

namespace {

// ---- The header ----

constexpr u32 StartWord = 0xB59C;
constexpr u32 StartWordBits = 16;
constexpr u32 HeaderZero = 0x00;
constexpr u32 HeaderOnes = 0xFF;
constexpr u32 HeaderByteBits = 8;
constexpr u16 RebuildInterval = 64;
constexpr u16 HalveInterval = 16;
constexpr u32 IntervalBits = 12;
constexpr u32 HeaderLast = 8;
constexpr u32 HeaderLastBits = 4;

// ---- Tokens ----

constexpr u32 LiteralFlag = 0;
constexpr u32 MatchFlag = 0x80;
/// A match's flag bit and the low part of its Offset go out as one byte.
constexpr u32 MatchLeadBits = 8;
constexpr u32 OffsetLowBits = 7;
constexpr u32 OffsetLowMask = (1u << OffsetLowBits) - 1;
/// The Offset that ends the stream; no match has it, as a match copies at least two bytes back.
constexpr u16 EndOffset = 0;

constexpr u32 ByteBits = 8;
constexpr u32 WindowMask = SqueezeWindowSize - 1;
/// Data is coded only while a whole match fits in what is known of it, but for the last call.
constexpr u32 LookAhead = SqueezeMaxMatch + 1;
/// The repeat of the 63 bytes just coded is the nearest match of the longest length.
constexpr u32 RepeatDistance = SqueezeMaxMatch;
/// No position: as stored, one byte older than the first window reaches.
constexpr u32 None = ~u32{0};

struct Match {
    u32 Length = 0;
    u32 Distance = 0;
};

// ---- The match index ----

constexpr u32 LongKey = 8;

// The two indexes: the length of their keys, their hash, and the longest match that a walk of
// their chains looks for. A key is its bytes read as a little-endian number.
struct ShortIndex {
    static constexpr u32 KeyLength = SqueezeMinMatch;
    /// Walked only when no position matches a long key.
    static constexpr u32 MostLength = LongKey - 1;
    static constexpr u32 HashBits = std::countr_zero(SqueezeShortHashSize);
    static auto& Of(SqueezeState& state) { return state.Short; }
    static const auto& Of(const SqueezeState& state) { return state.Short; }
    static u32 Hash(u64 key) {
        constexpr u32 Multiplier = 0x9E3779B1u;
        return (static_cast<u32>(key) * Multiplier) >> (32 - HashBits);
    }
};

struct LongIndex {
    static constexpr u32 KeyLength = LongKey;
    static constexpr u32 MostLength = SqueezeMaxMatch;
    static constexpr u32 HashBits = std::countr_zero(SqueezeLongHashSize);
    static auto& Of(SqueezeState& state) { return state.Long; }
    static const auto& Of(const SqueezeState& state) { return state.Long; }
    static u32 Hash(u64 key) {
        constexpr u64 Multiplier = 0x9E3779B97F4A7C15u;
        return static_cast<u32>((key * Multiplier) >> (64 - HashBits));
    }
};
static_assert(LongKey <= SqueezeMaxMatch + 1, "keys are read from the window and its copy");
static_assert(LongKey == sizeof(u64), "a long key is one word");
static_assert(LongKey == sizeof(SqueezeState::Recent), "the newest long key is the recent bytes");

/// The key that starts with the eight bytes `first`.
template <typename Kind>
u64 KeyOf(u64 first) {
    if constexpr (Kind::KeyLength == sizeof(u64)) {
        return first;
    } else {
        return first & ((u64{1} << (ByteBits * Kind::KeyLength)) - 1);
    }
}

/// A position as the indexes keep it.
u32 Stamp(i64 position) {
    return static_cast<u32>(position);
}

const u8* WindowAt(const SqueezeState& state, i64 position) {
    return &state.Window[Stamp(position) & WindowMask];
}

/// The positions whose key lies inside the initial zeros form one chain.
template <typename Kind>
void IndexInitialZeros(SqueezeState& state) {
    auto& index = Kind::Of(state);
    index.Newest.fill(None);
    const u32 last = SqueezeWindowSize - Kind::KeyLength;
    for (u32 position = 0; position <= last; ++position) {
        index.Older[position] = position - 1;
    }
    index.Newest[Kind::Hash(KeyOf<Kind>(0))] = last;
}

/// Marks every stored position that has left the window as one byte older than the window
/// reaches, where it stays out of reach until the next sweep.
template <typename Kind>
void SweepIndex(SqueezeState& state) {
    auto& index = Kind::Of(state);
    const u32 now = Stamp(state.Position);
    const u32 outside = now - (SqueezeWindowSize + 1);
    const auto sweep = [&](u32& stored) {
        if (now - stored > SqueezeWindowSize) {
            stored = outside;
        }
    };
    std::for_each(index.Newest.begin(), index.Newest.end(), sweep);
    std::for_each(index.Older.begin(), index.Older.end(), sweep);
}

void SweepWhenDue(SqueezeState& state) {
    if (state.Position >= state.NextSweep) {
        SweepIndex<ShortIndex>(state);
        SweepIndex<LongIndex>(state);
        state.NextSweep = state.Position + SqueezeSweepInterval;
    }
}

/// Indexes the position whose key the byte just stored completes. The key is taken from the
/// recent bytes, not read back from the window, where the byte was stored one moment ago.
template <typename Kind>
void IndexCompleted(SqueezeState& state) {
    auto& index = Kind::Of(state);
    const u32 completed = Stamp(state.Position - (Kind::KeyLength - 1));
    const u32 hash = Kind::Hash(state.Recent >> (ByteBits * (sizeof(u64) - Kind::KeyLength)));
    index.Older[completed & WindowMask] = index.Newest[hash];
    index.Newest[hash] = completed;
}

/// Stores the next byte of the data in the window and indexes the positions that it completes.
void StoreByte(SqueezeState& state, u8 byte) {
    const u32 slot = Stamp(state.Position) & WindowMask;
    state.Window[slot] = byte;
    if (slot < state.Window.size() - SqueezeWindowSize) {
        state.Window[slot + SqueezeWindowSize] = byte;
    }
    state.Recent = (state.Recent >> ByteBits) | (u64{byte} << (ByteBits * (LongKey - 1)));
    IndexCompleted<ShortIndex>(state);
    IndexCompleted<LongIndex>(state);
    ++state.Position;
}

/// How many of the first `limit` bytes agree.
u32 CommonLength(const u8* a, const u8* b, u32 limit) {
    u32 length = 0;
    while (length + sizeof(u64) <= limit) {
        const u64 difference = LoadLittle<u64>(a + length) ^ LoadLittle<u64>(b + length);
        if (difference != 0) {
            return length + static_cast<u32>(std::countr_zero(difference)) / 8;
        }
        length += sizeof(u64);
    }
    while (length < limit && a[length] == b[length]) {
        ++length;
    }
    return length;
}

/// The bytes ahead, with their first eight as one word, zero beyond the data.
struct Ahead {
    const u8* Data;
    u64 Head;
};

/// How many of the first `limit` bytes at `earlier` and ahead agree. Most candidates differ within
/// the first word, and a short index's never need more.
template <typename Kind>
u32 MatchLength(const u8* earlier, const Ahead& ahead, u32 limit) {
    const u64 difference = LoadLittle<u64>(earlier) ^ ahead.Head;
    // Where the whole word agrees, countr_zero gives 64: 8 bytes.
    const u32 inWord = std::min(static_cast<u32>(std::countr_zero(difference)) / ByteBits, limit);
    if (Kind::MostLength < sizeof(u64) || inWord < sizeof(u64)) {
        return inWord;
    }
    return sizeof(u64) +
           CommonLength(earlier + sizeof(u64), ahead.Data + sizeof(u64), limit - sizeof(u64));
}

/// The longest match among the positions that share the hash of the key ahead, the nearest of
/// equals, at most `most` bytes (at most Kind::MostLength); Length 0 when none reaches 3 bytes.
/// Newest first, so a longer one must be strictly longer, and the first to reach `most` bytes ends
/// the search.
template <typename Kind>
Match WalkChain(const SqueezeState& state, const Ahead& ahead, u32 most) {
    const auto& index = Kind::Of(state);
    const u32 now = Stamp(state.Position);
    Match best;
    for (u32 candidate = index.Newest[Kind::Hash(KeyOf<Kind>(ahead.Head))];;
         candidate = index.Older[candidate & WindowMask]) {
        const u32 distance = now - candidate;
        if (distance > SqueezeWindowSize) {
            break;
        }
        const u32 limit = std::min(distance, most);
        if (limit <= best.Length) {
            continue;
        }
        const u8* earlier = &state.Window[candidate & WindowMask];
        if (best.Length != 0 && earlier[best.Length] != ahead.Data[best.Length]) {
            continue;
        }
        const u32 length = MatchLength<Kind>(earlier, ahead, limit);
        if (length > best.Length && length >= SqueezeMinMatch) {
            best = {length, distance};
            if (length == most) {
                break;
            }
        }
    }
    return best;
}

u64 HeadOf(Bytes bytes) {
    if (bytes.size() >= sizeof(u64)) {
        return LoadLittle<u64>(bytes.data());
    }
    u64 head = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        head |= u64{bytes[k]} << (ByteBits * k);
    }
    return head;
}

/// The longest match for `bytes`, at most 63 bytes and none past its end, the nearest of equals;
/// Length 0 when none reaches 3 bytes. Every position that matches 8 bytes or more is in the long
/// index, so a match of 8 or more found there is the answer; else no position matches 8 bytes, and
/// the 3-byte positions are tried for at most 7.
Match FindMatch(const SqueezeState& state, Bytes bytes) {
    const u32 cap = static_cast<u32>(std::min<std::size_t>(bytes.size(), SqueezeMaxMatch));
    if (cap < SqueezeMinMatch) {
        return {};
    }
    const Ahead ahead{bytes.data(), HeadOf(bytes)};
    if (cap == SqueezeMaxMatch &&
        CommonLength(WindowAt(state, state.Position - RepeatDistance), ahead.Data, cap) == cap) {
        return {cap, RepeatDistance};
    }
    if (cap < LongKey) {
        return WalkChain<ShortIndex>(state, ahead, cap);
    }
    const Match best = WalkChain<LongIndex>(state, ahead, cap);
    if (best.Length >= LongKey) {
        return best;
    }
    return WalkChain<ShortIndex>(state, ahead, ShortIndex::MostLength);
}

// ---- Coding ----

void CodeLiteral(SqueezeState& state, u8 byte) {
    PutBits(state.Output, LiteralFlag, 1);
    CodeSymbol(state.Literals, state.Output, byte);
}

void CodeMatch(SqueezeState& state, u32 offset, u32 length) {
    PutBits(state.Output, MatchFlag | (offset & OffsetLowMask), MatchLeadBits);
    CodeSymbol(state.Offsets, state.Output, static_cast<u16>(offset >> OffsetLowBits));
    CodeSymbol(state.Lengths, state.Output, static_cast<u16>(length));
}

void CodeEnd(SqueezeState& state) {
    PutBits(state.Output, MatchFlag, MatchLeadBits);
    CodeSymbol(state.Offsets, state.Output, EndOffset);
}

/// Codes one token at `input[at]` and returns its length.
std::size_t CodeToken(SqueezeState& state, Bytes input, std::size_t at) {
    const Match match = FindMatch(state, input.subspan(at));
    if (match.Length == 0) {
        CodeLiteral(state, input[at]);
        StoreByte(state, input[at]);
        return 1;
    }
    CodeMatch(state, match.Distance - 1, match.Length);
    for (std::size_t k = 0; k < match.Length; ++k) {
        StoreByte(state, input[at + k]);
    }
    return match.Length;
}

enum class Rest { WAITS, CODED };

/// Codes tokens from `at` on while they start before `end` and, unless the rest is to be coded,
/// a whole look-ahead remains. Returns where the next token starts.
std::size_t CodeTokens(SqueezeState& state, Bytes input, std::size_t at, std::size_t end,
                       Rest rest) {
    while (at < end && (rest == Rest::CODED || input.size() - at >= LookAhead)) {
        SweepWhenDue(state);
        at += CodeToken(state, input, at);
    }
    return at;
}

void KeepInCarry(SqueezeState& state, Bytes bytes) {
    std::copy(bytes.begin(), bytes.end(), state.Carry.begin());
    state.CarryLength = static_cast<u32>(bytes.size());
}

/// Codes the carried bytes, with as much of `data` behind them as a look-ahead needs. Returns how
/// many bytes of `data` the tokens used, or none when the carry is still waiting.
std::optional<std::size_t> CodeCarry(SqueezeState& state, Bytes data) {
    const std::size_t carried = state.CarryLength;
    const std::size_t taken = std::min<std::size_t>(data.size(), LookAhead);
    std::copy_n(data.begin(), taken, state.Carry.begin() + carried);
    const Bytes joined{state.Carry.data(), carried + taken};
    const std::size_t at = CodeTokens(state, joined, 0, carried, Rest::WAITS);
    if (at < carried) {
        // Only when `data` is too short to complete a look-ahead; all of it is in `joined`.
        KeepInCarry(state, joined.subspan(at));
        return std::nullopt;
    }
    state.CarryLength = 0;
    return at - carried;
}

}  // namespace

static_assert(SqueezeOutputSize % BytesPerStore == 0, "the bit output stores whole words");

void SqueezeInit(SqueezeState& state, SqueezeSinkFunction sink) {
    state.Output = {.Buffer = state.OutputBuffer, .Sink = std::move(sink)};
    StartCoder(state.Literals, LiteralCoderShape, RebuildInterval, HalveInterval);
    StartCoder(state.Lengths, LengthCoderShape, RebuildInterval, HalveInterval);
    StartCoder(state.Offsets, OffsetCoderShape, RebuildInterval, HalveInterval);
    state.Position = SqueezeWindowSize;
    state.Window.fill(0);
    state.Recent = 0;
    IndexInitialZeros<ShortIndex>(state);
    IndexInitialZeros<LongIndex>(state);
    state.NextSweep = state.Position + SqueezeSweepInterval;
    state.CarryLength = 0;

    PutBits(state.Output, StartWord, StartWordBits);
    PutBits(state.Output, HeaderZero, HeaderByteBits);
    PutBits(state.Output, HeaderOnes, HeaderByteBits);
    PutBits(state.Output, RebuildInterval, IntervalBits);
    PutBits(state.Output, HalveInterval, IntervalBits);
    PutBits(state.Output, HeaderLast, HeaderLastBits);
}

void SqueezeData(SqueezeState& state, Bytes data) {
    std::size_t at = 0;
    if (state.CarryLength != 0) {
        const std::optional<std::size_t> used = CodeCarry(state, data);
        if (!used) {
            return;
        }
        at = *used;
    }
    at = CodeTokens(state, data, at, data.size(), Rest::WAITS);
    KeepInCarry(state, data.subspan(at));
}

void SqueezeFinish(SqueezeState& state) {
    const Bytes carried{state.Carry.data(), state.CarryLength};
    CodeTokens(state, carried, 0, carried.size(), Rest::CODED);
    state.CarryLength = 0;
    CodeEnd(state);
    FinishBits(state.Output);
}

}  // namespace kolvane::patchfile
