// The match index: an ordered index of the 8-byte keys of one window of the old side.
//
// A B-tree of order 8 whose nodes (128 bytes) and chain cells (16 bytes) are carved, in order, from
// one block that the caller owns; nothing is ever given back but a cell that was taken for an
// occurrence that is dropped. A key keeps its first occurrence in its node and at most
// MaxChainCells more in a chain. In a leaf, child slot i + 1 holds the chain of key i, and child
// slot 0 the chain of the ancestor key whose right subtree has this leaf as its leftmost leaf. How
// the pool is spent decides when indexing stops, so it is counted exactly as the layout spends it.
#pragma once

#include "platform/basics.h"

namespace kolvane::diff {

inline constexpr u32 IndexNodeBytes = 128;
inline constexpr u32 IndexCellBytes = 16;
inline constexpr u32 MaxChainCells = 42;
inline constexpr u32 NoCell = 0xFFFFFFFF;

struct MatchIndex {
    u8* Block = nullptr;  ///< aligned for any type; the first IndexNodeBytes are the root's
    u32 BlockBytes = 0;
    u32 Root = 0;
    u32 Depth = 1;
    u32 PoolCursor = IndexNodeBytes;
    u32 PoolLeft = 0;
};

/// Compared as two unsigned little-endian 32-bit numbers, the first four bytes first.
inline u64 IndexKey(const u8* bytes) {
    return u64{LoadLittle<u32>(bytes)} << 32 | LoadLittle<u32>(bytes + 4);
}

/// The occurrences of a key: the first, and then the chain from FirstCell.
struct MatchCandidates {
    u32 FirstCell = NoCell;
    u32 FirstOccurrence = 0;
};

/// Empties the index over the whole block.
void ClearMatchIndex(MatchIndex& index);

/// False when the key is absent.
bool LookupMatchIndex(const MatchIndex& index, u64 key, MatchCandidates& found);

/// Records one occurrence. False when the pool cannot hold what it needs; nothing changed then.
bool InsertMatchIndex(MatchIndex& index, u64 key, u32 occurrence);

/// How many keys one PrefetchMatchIndex call walks at most.
inline constexpr u32 PrefetchKeys = 16;

/// Walks the searches for up to PrefetchKeys keys side by side, level by level, and asks the cache
/// for each node on their paths, so that inserts or lookups of those keys right after find their
/// nodes near. Reads the index and changes nothing; keys that are never inserted only cost time.
void PrefetchMatchIndex(const MatchIndex& index, const u64* keys, u32 count);

/// The candidate after the one at `cell`: its occurrence, and the next cell.
struct ChainStep {
    u32 Occurrence = 0;
    u32 Next = NoCell;
};
ChainStep ChainAt(const MatchIndex& index, u32 cell);

inline u32 PoolBytesUsed(const MatchIndex& index) {
    return index.BlockBytes - IndexNodeBytes - index.PoolLeft;
}

}  // namespace kolvane::diff
