// Squeeze, the compressor of entry data: an LZ77 tokenizer over an 8192-byte window whose literals,
// match offsets and match lengths are written by three adaptive Huffman coders.
//
// The stream, bit by bit from the most significant bit of each byte:
//   header     16 bits 0xB59C, 8 bits 0x00, 8 bits 0xFF, 12 bits rebuild interval (64),
//              12 bits halving interval (16), 4 bits 8
//   literal    bit 0, the byte by the literal coder
//   match      bit 1, 7 bits the low part of Offset, Offset >> 7 by the offset coder, Length by the
//              length coder; 3 <= Length <= 63 and Length <= Offset + 1, copying from Offset + 1
//              bytes back; the window starts as 8192 zero bytes
//   end        bit 1, 7 bits 0, the offset coder's code for 0; then 0 bits to a byte boundary
//
// The tokens are fixed by the data alone: the token at each position is the longest match of the
// window (at most 63 bytes, and none past the data received), the nearest of equals, or a literal
// when no match reaches 3 bytes. So the stream does not depend on how the data is cut into calls.
#pragma once

#include "patchfile/compressor_coder.h"

namespace kolvane::patchfile {

inline constexpr u32 SqueezeWindowSize = 8192;
inline constexpr u32 SqueezeMinMatch = 3;
inline constexpr u32 SqueezeMaxMatch = 63;
inline constexpr u32 SqueezeOutputSize = 32 * KiB;
/// Heads of the two match indexes. The 3-byte keys get more, so that fewer positions of other keys
/// share their chains.
inline constexpr u32 SqueezeShortHashSize = 32768;
inline constexpr u32 SqueezeLongHashSize = 8192;

/// Finds earlier positions by their first KeyLength bytes: the newest position of each hash, and
/// for each position the one before it with the same hash. A position is kept as its low 32 bits:
/// a stored one counts as earlier by the difference to the present position, taken modulo 2^32,
/// and is in the window when that is at most SqueezeWindowSize. That difference is exact while no
/// stored position is 2^32 bytes old, which the sweeps ensure (see SqueezeState::NextSweep).
template <u32 HashSize>
struct SqueezeIndex {
    std::array<u32, HashSize> Newest{};
    std::array<u32, SqueezeWindowSize> Older{};
};

/// Sweeps are this far apart; a stored position is then never older than this and the window.
inline constexpr u32 SqueezeSweepInterval = 1u << 20;

/// One stream's state, some 270 KiB: keep it on the heap. It is private to the compressor but for
/// its size; SqueezeInit sets all of it.
struct SqueezeState {
    BitOutput Output;
    AdaptiveCoder Literals;
    AdaptiveCoder Lengths;
    AdaptiveCoder Offsets;

    /// Input positions count from 0 at the first of the initial zeros, so that the first byte of
    /// the data is at SqueezeWindowSize. The window holds the last SqueezeWindowSize bytes, with a
    /// copy of its start behind it so that a comparison never wraps.
    i64 Position = 0;
    std::array<u8, SqueezeWindowSize + SqueezeMaxMatch + 1> Window{};
    /// The last eight bytes stored, the newest in the top byte: the keys that the newest byte
    /// completes.
    u64 Recent = 0;
    /// By three bytes, the shortest match, and by eight, which keeps the search short where
    /// short strings repeat often.
    SqueezeIndex<SqueezeShortHashSize> Short;
    SqueezeIndex<SqueezeLongHashSize> Long;
    /// Where the next sweep falls: each one, every SqueezeSweepInterval bytes, marks the positions
    /// that have left the window as just outside it, so that none can age into a false one.
    i64 NextSweep = 0;

    /// The tail of a call's data, which waits for the look-ahead that a full match needs.
    std::array<u8, 2 * (SqueezeMaxMatch + 1)> Carry{};
    u32 CarryLength = 0;

    std::array<u8, SqueezeOutputSize> OutputBuffer{};
};

/// Starts a new stream, forgetting the last, and writes its header bits. `sink` receives every full
/// output buffer and, from SqueezeFinish, the rest; it may end the call by throwing.
void SqueezeInit(SqueezeState& state, SqueezeSinkFunction sink);

/// Compresses the bytes as the continuation of the stream's data. Up to 63 of them may wait for
/// the next call.
void SqueezeData(SqueezeState& state, Bytes data);

/// Codes what waits, writes the end code and hands the rest of the output to the sink.
void SqueezeFinish(SqueezeState& state);

}  // namespace kolvane::patchfile
