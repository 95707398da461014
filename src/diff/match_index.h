// The match index: an ordered index of the 8-byte keys of one window of the old side.
//
// A B-tree of order 8 whose nodes (128 bytes) and chain cells (16 bytes) are carved from one block
// that the caller owns; nothing is ever given back but a cell that was taken for an occurrence that
// is dropped. A key keeps its first occurrence in its node and at most MaxChainCells more in a
// chain. In a leaf, child slot i + 1 holds the chain of key i, and child slot 0 the chain of the
// ancestor key whose right subtree has this leaf as its leftmost leaf. How the pool is spent
// decides when indexing stops, so it is counted exactly as the layout spends it: one pool of the
// block's bytes after the root. Where a piece lies is free: leaves are carved from the front of
// the block upward, inner nodes and cells from its end downward, and the two meet when the pool is
// spent. So the inner nodes, which every walk crosses, do not lie scattered among the far more
// numerous leaves, and the leaves lie one after the other from the block's start (the first root
// is always a leaf), where they can be read in one sweep.
//
// Beside the tree stands a directory: a hash table of the tree's keys, each with its first
// occurrence and its chain, in memory of its own. While it is on it holds every key and is the only
// holder of the chains, so that a key already known, and every lookup, costs one probe instead of a
// walk down the tree. The tree itself is then built only when it is needed: its nodes count for
// the pool, and as long as the pool could hold even the largest tree of that many keys (every node
// but the root holds at least three), no insertion can be refused; when that is no longer sure, the
// new keys are put into the tree in the order in which they came, which gives the very tree that
// inserting them one by one would have made. The directory is given up for the rest of a window
// (its chains moved into the tree) when it could not grow, or when the window repeats too few keys
// to pay for it. None of this changes a result: lookups and insertions answer exactly as the tree
// alone would, and the pool is spent as the tree alone would spend it.
//
// When the tree answers alone, a leaf table may stand beside it: the key space is cut into 2^b
// equal buckets by the keys' top b bits, and each bucket names a leaf that begins before the
// bucket's lowest key; every node knows the top half of its fence, the separator after its keys.
// A key below the fence of its bucket's leaf is that leaf's or absent, and is reached without a
// walk; any other key climbs from the leaf through the parents to the first node whose fence lies
// above it, and goes down from there. An insertion walks up from the leaf only as far as the nodes
// that it splits. A leaf split renames the buckets that move to the new leaf, and a search that
// climbed renames its bucket when it can; the table doubles while it has few buckets for each
// leaf. So that it adds nothing to the memory that the index takes, the table lives only in
// memory of the block that the tree has written before, in an earlier window, and does not hold
// now: it moves, and shrinks to coarser buckets, when the tree grows into it, and is given up when
// it no longer fits with a bucket for each leaf. It never changes an answer, nor the pool.
//
// Once a window's keys are all in, the index is sealed. When the tree answers alone, a filter of
// its keys may stand beside it until the index is cleared: a bit array in which each key sets two
// bits of one 64-bit word. A key with a bit clear is certainly absent and costs no walk; a key with
// both set is searched as before, so the filter changes no answer. It takes between 6 and 16 bits
// per key. It stands, as the leaf table does, in memory of the block that the tree wrote before
// and does not hold now, or else in memory of its own, no more than the arrivals held, which the
// index gave back when it turned its directory off in the window, or than the directory and the
// arrivals held together, less what the block has been written further since: so the filter never
// adds to the memory that the index held before. Without a directory turned off in the window
// only the block can hold it.
#pragma once

#include "platform/basics.h"

namespace kolvane::diff {

inline constexpr u32 IndexNodeBytes = 128;
inline constexpr u32 IndexCellBytes = 16;
inline constexpr u32 MaxChainCells = 42;
inline constexpr u32 NoCell = 0xFFFFFFFF;
/// A block that starts at a multiple of this has its nodes on whole cache lines: a node is then
/// read in two lines where it would otherwise straddle three.
inline constexpr u32 IndexBlockAlignment = 64;

/// Where the keys' bytes lie: an occurrence o has its 8 bytes at Bytes + (o - Start).
struct OldKeys {
    const u8* Bytes = nullptr;
    u32 Start = 0;
};

/// A directory slot: a key, its first occurrence, and its chain's head cell (NoCell for none).
/// A slot is empty while its First is EmptySlot, which no occurrence can be: an occurrence has its
/// eight bytes below 2^32.
inline constexpr u32 EmptySlot = 0xFFFFFFFF;
struct KeySlot {
    u64 Key;
    u32 First;
    u32 Chain;
};

/// How many keys one PrefetchMatchIndex call prepares at most for the inserts or lookups that
/// follow it (PrefetchBatch tells how many it prepares now), and how many it is given at most:
/// those beyond its batch are the next calls' keys, whose memory it asks for early, so that it is
/// near when their turn comes.
inline constexpr u32 PrefetchKeys = 64;
inline constexpr u32 PrefetchReach = 4 * PrefetchKeys;
/// The depth of a B-tree of order 8 over 32-bit offsets stays far below this.
inline constexpr u32 MaxIndexDepth = 32;

/// A search: the node of each level from the root down to the key's node or the leaf.
struct IndexPath {
    u32 Nodes[MaxIndexDepth];
    u32 Slots[MaxIndexDepth];  ///< the child slot taken, or the key slot found
    u32 Length = 0;
    bool Found = false;
};

/// The searches that the last prefetch walked, level by level, kept so that the inserts and
/// lookups of those keys need not walk again. A leaf that takes a key changes no walk but in the
/// slot of its own level, which is ranked anew when a kept walk is used; a split forgets the walks
/// that pass the nodes that it changes.
struct IndexWalks {
    u32 Count = 0;
    u32 Next = 0;  ///< the first walk not used yet
    u64 Keys[PrefetchKeys];
    bool Usable[PrefetchKeys];
    IndexPath Paths[PrefetchKeys];
};

struct MatchIndex {
    u8* Block = nullptr;  ///< aligned for any type; the first IndexNodeBytes are the first root's
    u32 BlockBytes = 0;   ///< a multiple of IndexCellBytes
    u32 Root = 0;
    u32 Depth = 1;
    u32 PoolCursor = IndexNodeBytes;  ///< the leaves end here
    u32 InnerCursor = 0;              ///< the last inner node or cell taken starts here
    u32 PoolLeft = 0;

    OldKeys Keys;
    KeySlot* Directory = nullptr;  ///< null: off, and the tree holds the chains
    u32 DirectoryBits = 0;         ///< the directory has 2^DirectoryBits slots
    u32 DirectoryKeys = 0;
    u32 Insertions = 0;  ///< of this window, while the directory is on
    u32 Repeats = 0;     ///< of those, insertions of a key already there

    /// While the tree is deferred it holds the root alone, PoolLeft counts the cells only, and the
    /// first occurrences of the new keys wait in Arrivals, in the order of their insertion.
    bool TreeDeferred = false;
    u32* Arrivals = nullptr;
    u32 ArrivalRoom = 0;

    u32 TreeKeys = 0;    ///< the keys that the tree holds, once it is built
    u64 SpareBytes = 0;  ///< of arrivals given back in this window
    /// What the index held when it gave its directory and arrivals back in this window: the
    /// block's written bytes, the directory and the arrivals.
    u64 HeldBytes = 0;
    bool Sealed = false;    ///< no insertion until the index is cleared
    u64* Filter = nullptr;  ///< 2^FilterBits words, or null
    u32 FilterBits = 0;
    bool FilterInBlock = false;  ///< in memory of the block, not of its own

    /// The leaf table, while TableBits is not 0: 2^TableBits entries of 32 bits at byte TableAt
    /// of the block, in memory that the tree wrote before and does not hold now. LeafTable off
    /// keeps it away, which changes nothing but the time that searches take.
    bool LeafTable = true;
    u32 TableAt = 0;
    u32 TableBits = 0;
    /// How far the leaves and the other end ever reached in this block, 0 before the block's
    /// first clearing: the memory between is not written yet.
    u32 TouchedFront = 0;
    u32 TouchedBack = 0;

    /// Filled by PrefetchMatchIndex, used by the inserts and lookups that follow; it only saves
    /// work, and is never a source of any answer that a search would not give.
    mutable IndexWalks Walks;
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

/// Empties the index over the whole block. With the bytes of the keys known, the directory is used.
void ClearMatchIndex(MatchIndex& index, OldKeys keys = {});

/// Builds a deferred tree, so that PoolLeft and Depth are exact.
void BuildDeferredTree(MatchIndex& index);

/// Ends a window's insertions until the index is cleared. With the directory off, lookups may then
/// use a filter of the tree's keys.
void SealMatchIndex(MatchIndex& index);

/// Gives back the memory of the directory and the filter; the block stays the caller's.
void ReleaseMatchIndex(MatchIndex& index) noexcept;

/// False when the key is absent.
bool LookupMatchIndex(const MatchIndex& index, u64 key, MatchCandidates& found);

/// True when a sealed index's filter shows the key to be absent, so that a lookup would answer
/// false; false when the key may be there, or without a filter.
bool MatchIndexTurnsAway(const MatchIndex& index, u64 key);

/// Records one occurrence, whose 8 bytes are the key. False when the pool cannot hold what it
/// needs; nothing changed then.
bool InsertMatchIndex(MatchIndex& index, u64 key, u32 occurrence);

/// Asks the cache for what the searches of the first PrefetchBatch keys read, so that inserts or
/// lookups of those keys right after find it near: their directory slots; or, with the directory
/// off and no leaf table, their walks, side by side, level by level, kept so that those inserts
/// and lookups need not walk again; or, with the leaf table, a step of each search for each batch
/// of the keys after them too (see PrefetchTree). Changes no answer; keys that are never used
/// only cost time.
void PrefetchMatchIndex(const MatchIndex& index, const u64* keys, u32 count);

/// How many keys PrefetchMatchIndex prepares now for the inserts or lookups that follow it.
u32 PrefetchBatch(const MatchIndex& index);

/// How many keys PrefetchMatchIndex can use now: four batches with the leaf table, else one.
u32 PrefetchWanted(const MatchIndex& index);

/// The candidate after the one at `cell`: its occurrence, and the next cell.
struct ChainStep {
    u32 Occurrence = 0;
    u32 Next = NoCell;
};
ChainStep ChainAt(const MatchIndex& index, u32 cell);

/// The nodes that a tree of `keys` keys can have beside its root, at most.
inline u64 MostNodesBesideTheRoot(u64 keys) {
    constexpr u64 FewestKeysPerNode = 3;
    return keys == 0 ? 0 : (keys - 1) / FewestKeysPerNode;
}

/// The pool bytes spent: exactly, unless the tree is deferred; then no more than this.
inline u64 PoolBytesUsedAtMost(const MatchIndex& index) {
    const u64 deferred =
        index.TreeDeferred ? IndexNodeBytes * MostNodesBesideTheRoot(index.DirectoryKeys) : 0;
    return u64{index.BlockBytes} - IndexNodeBytes - index.PoolLeft + deferred;
}

}  // namespace kolvane::diff
