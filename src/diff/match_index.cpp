#include "diff/match_index.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/platform.h"
#include "util/messages.h"

namespace kolvane::diff {

namespace {

constexpr std::string_view IndexModule = "BUILD/FC32WORK";
constexpr u32 MaxKeys = 7;
constexpr u32 NoNode = 0xFFFFFFFF;
constexpr u32 MaxDepth = MaxIndexDepth;
/// How many searches a prefetch prepares side by side: the more, the more of their cache misses
/// are in flight at once. An insertion's walk may be forgotten when another key of its batch
/// splits a node on it, a lookup's never goes stale, so lookups take the larger batch.
constexpr u32 InsertBatch = 32;
constexpr u32 LookupBatch = PrefetchKeys;
static_assert(InsertBatch <= PrefetchKeys);

/// What a search reads comes first: the count, the keys and the children, in 96 bytes.
struct Node {
    u32 Count;
    u32 Parent;
    u64 Keys[MaxKeys];  ///< those from Count on are stale, but never uninitialised
    u32 Child[MaxKeys + 1];
    u32 First[MaxKeys];
    /// Of a leaf: the top half of the key after its keys, the separator that an ancestor holds
    /// (NoFence for the last leaf). A key whose top half is smaller lies before that separator.
    u32 Fence;
};
static_assert(sizeof(Node) <= IndexNodeBytes);
constexpr u32 NoFence = 0xFFFFFFFF;
constexpr u32 SearchedBytes = offsetof(Node, First);
constexpr u32 CacheLineBytes = 64;

/// The chain's head cell also knows the chain's last cell and its length.
struct Cell {
    u32 Next;
    u32 Occurrence;
    u32 Tail;
    u32 Length;
};
static_assert(sizeof(Cell) == IndexCellBytes);

Node& NodeAt(const MatchIndex& index, u32 offset) {
    return *reinterpret_cast<Node*>(index.Block + offset);
}

Cell& CellAt(const MatchIndex& index, u32 offset) {
    return *reinterpret_cast<Cell*>(index.Block + offset);
}

// ---- The leaf table ----

constexpr u32 TableEntryBytes = sizeof(u32);
/// The table starts with this many bits and doubles while it has fewer than BucketsPerLeaf
/// buckets for each leaf.
constexpr u32 FewestTableBits = 10;
constexpr u32 BucketsPerLeaf = 16;
/// Entry numbers and byte counts stay 32-bit.
constexpr u32 MostTableBits = 28;
/// The table takes at most half of the room that it may use, so that the end that grows into it
/// can grow a while before the table moves again.
constexpr u32 TableShareOfGap = 2;

u32 TableBytes(u32 bits) {
    return (u32{1} << bits) * TableEntryBytes;
}

u32* TableOf(const MatchIndex& index) {
    return reinterpret_cast<u32*>(index.Block + index.TableAt);
}

u32 BucketOf(const MatchIndex& index, u64 key) {
    return static_cast<u32>(key >> (64 - index.TableBits));
}

u64 BucketStart(const MatchIndex& index, u32 bucket) {
    return u64{bucket} << (64 - index.TableBits);
}

/// The memory of the block that the index has written before and does not hold now, when the
/// pool's unspent middle runs from `front` to `back`: from `front` to the furthest that the leaves
/// ever reached in this block, and from the furthest that the other end ever reached to `back`.
struct WrittenRoom {
    u32 FrontEnd;   ///< the room after the leaves ends here
    u32 BackStart;  ///< the room before the other end starts here
};

WrittenRoom WrittenRoomBetween(const MatchIndex& index, u32 front, u32 back) {
    return {std::min(std::max(index.TouchedFront, front), back),
            std::max(std::min(index.TouchedBack, back), front)};
}

/// Where a table of `bits` stands when the pool's unspent middle runs from `front` to `back`. It
/// uses only memory that the index has written before and does not hold now, so that the table
/// adds nothing to the memory that the index takes: the room between the leaves and the furthest
/// that they ever reached in this block, or between the furthest that the other end ever reached
/// and that end. It stands in the larger of the two, at the side away from the growing end, within
/// half of it, on a cache line. NoCell when it does not fit.
u32 TableSpot(const MatchIndex& index, u32 front, u32 back, u32 bits) {
    const u32 bytes = TableBytes(bits);
    if (back < front) {
        return NoCell;
    }
    const auto [frontEnd, backStart] = WrittenRoomBetween(index, front, back);
    const bool afterLeaves = frontEnd - front >= back - backStart;
    const u32 room = afterLeaves ? frontEnd - front : back - backStart;
    if (room / TableShareOfGap < bytes) {
        return NoCell;
    }
    const u32 aligned = IndexBlockAlignment - 1;
    const u32 at = afterLeaves ? (frontEnd - bytes) & ~aligned : (backStart + aligned) & ~aligned;
    const bool inside = afterLeaves ? at >= front : u64{at} + bytes <= back;
    return inside ? at : NoCell;
}

/// The bytes of the block that the index has ever written, at both ends.
u64 WrittenBytes(const MatchIndex& index) {
    return u64{index.TouchedFront} + (index.BlockBytes - index.TouchedBack);
}

u32 LeavesOf(const MatchIndex& index) {
    return index.PoolCursor / IndexNodeBytes;
}

/// With fewer buckets than leaves, most searches would climb, which costs more than a walk from
/// the root whose levels were asked for ahead.
bool TooCoarse(const MatchIndex& index, u32 bits) {
    return u64{1} << bits < LeavesOf(index);
}

/// Moves the table to where it may stand when the unspent middle runs from `front` to `back`,
/// with `bits` bits or as many fewer as it takes to fit: a coarser bucket takes the leaf of the
/// first finer one that it holds, a finer one that of the coarser one that holds it. Gives the
/// table up when it does not fit with at least FewestTableBits, or only too coarse.
void PlaceTable(MatchIndex& index, u32 front, u32 back, u32 bits) {
    u32 at = NoCell;
    while (bits >= FewestTableBits && (at = TableSpot(index, front, back, bits)) == NoCell) {
        --bits;
    }
    if (at == NoCell || TooCoarse(index, bits)) {
        index.TableBits = 0;
        return;
    }
    u32* table = TableOf(index);
    const u32 old = index.TableBits;
    if (bits < old) {
        for (u32 b = 1; b < u32{1} << bits; ++b) {
            table[b] = table[b << (old - bits)];
        }
    }
    auto* moved = reinterpret_cast<u32*>(index.Block + at);
    std::memmove(moved, table, TableBytes(std::min(bits, old)));
    if (bits > old) {
        // From the top down, so that no entry is overwritten before it is read.
        const u32 rise = bits - old;
        for (u32 b = u32{1} << old; b-- > 0;) {
            std::fill_n(moved + (std::size_t{b} << rise), std::size_t{1} << rise, moved[b]);
        }
    }
    index.TableAt = at;
    index.TableBits = bits;
}

/// A table over a tree that is a single empty leaf, the root: every bucket names it.
void StartTable(MatchIndex& index) {
    index.TableBits = 0;
    if (!index.LeafTable || index.Depth != 1 || NodeAt(index, index.Root).Count != 0) {
        return;
    }
    const u32 at = TableSpot(index, index.PoolCursor, index.InnerCursor, FewestTableBits);
    if (at == NoCell) {
        return;
    }
    index.TableAt = at;
    index.TableBits = FewestTableBits;
    std::fill_n(TableOf(index), std::size_t{1} << FewestTableBits, index.Root);
}

/// After a leaf split at `upKey`, with `sibling` taking its keys from there up to the leaf's
/// fence: the buckets whose lowest key lies between the two name the sibling.
void SplitInTable(MatchIndex& index, u32 sibling, u64 upKey, u32 fence) {
    if (index.TableBits == 0) {
        return;
    }
    u32* table = TableOf(index);
    const u32 entries = u32{1} << index.TableBits;
    const u32 shift = 32 - index.TableBits;
    for (u32 b = BucketOf(index, upKey) + 1; b < entries && (b << shift) < fence; ++b) {
        table[b] = sibling;
    }
}

/// After a search that climbed from a bucket's leaf to level `start` found that `key` is not
/// there: the bucket names the leaf that the search ended in when that leaf begins before the
/// bucket's lowest key, that is when the separator before the leaf lies below it: the key left of
/// the deepest turn below `start` that was not to a first child, or else the separator before
/// the node at `start`, which lies before the bucket's old leaf.
void RepairTable(const MatchIndex& index, u64 key, const IndexPath& path, u32 start) {
    const u32 leafLevel = path.Length - 1;
    if (path.Found || start == leafLevel) {
        return;
    }
    const u32 bucket = BucketOf(index, key);
    for (u32 level = leafLevel; level-- > start;) {
        if (path.Slots[level] != 0) {
            if (NodeAt(index, path.Nodes[level]).Keys[path.Slots[level] - 1] >=
                BucketStart(index, bucket)) {
                return;
            }
            break;
        }
    }
    TableOf(index)[bucket] = path.Nodes[leafLevel];
}

/// More buckets while the leaves outnumber them, as far as the table may grow where it stands.
void GrowTable(MatchIndex& index) {
    if (index.TableBits == 0 || index.TableBits >= MostTableBits ||
        u64{LeavesOf(index)} * BucketsPerLeaf <= u64{1} << index.TableBits) {
        return;
    }
    if (TableSpot(index, index.PoolCursor, index.InnerCursor, index.TableBits + 1) != NoCell) {
        PlaceTable(index, index.PoolCursor, index.InnerCursor, index.TableBits + 1);
    } else if (TooCoarse(index, index.TableBits)) {
        index.TableBits = 0;
    }
}

/// A leaf, from the front of the pool.
u32 TakeLeaf(MatchIndex& index) {
    const u32 offset = index.PoolCursor;
    if (index.TableBits != 0 && offset + IndexNodeBytes > index.TableAt) {
        PlaceTable(index, offset + IndexNodeBytes, index.InnerCursor, index.TableBits);
    }
    index.PoolCursor += IndexNodeBytes;
    index.PoolLeft -= IndexNodeBytes;
    index.TouchedFront = std::max(index.TouchedFront, index.PoolCursor);
    GrowTable(index);
    return offset;
}

/// An inner node or a cell, from the end of the pool.
u32 TakeFromEnd(MatchIndex& index, u32 bytes) {
    if (index.TableBits != 0 &&
        index.InnerCursor - bytes < index.TableAt + TableBytes(index.TableBits)) {
        PlaceTable(index, index.PoolCursor, index.InnerCursor - bytes, index.TableBits);
    }
    index.InnerCursor -= bytes;
    index.PoolLeft -= bytes;
    index.TouchedBack = std::min(index.TouchedBack, index.InnerCursor);
    return index.InnerCursor;
}

/// Gives back the cell taken last.
void GiveBackCell(MatchIndex& index) {
    index.InnerCursor += IndexCellBytes;
    index.PoolLeft += IndexCellBytes;
}

void ResetNode(Node& node, u32 parent) {
    node.Count = 0;
    node.Parent = parent;
    node.Fence = NoFence;
    std::fill(std::begin(node.Keys), std::end(node.Keys), u64{0});
    std::fill(std::begin(node.Child), std::end(node.Child), NoCell);
}

/// The number of keys below `key`, counted over every slot without a branch: where a search
/// turns is what the data decides, so a branch per slot would be mispredicted at every level.
u32 Rank(const Node& node, u64 key) {
    u32 rank = 0;
    for (u32 slot = 0; slot < MaxKeys; ++slot) {
        rank += static_cast<u32>(slot < node.Count) & static_cast<u32>(node.Keys[slot] < key);
    }
    return rank;
}

/// Asks the cache for the first `bytes` of a node.
void PrefetchNode(const u8* node, u32 bytes) {
    for (u32 at = 0; at < bytes; at += CacheLineBytes) {
        PrefetchLine(node + at);
    }
    PrefetchLine(node + bytes - 1);
}

/// Where a found key's chain lies: in its leaf beside it, or in the leftmost leaf of its right
/// subtree.
u32* ChainSlot(const MatchIndex& index, u32 nodeOffset, u32 slot, u32 level) {
    Node* node = &NodeAt(index, nodeOffset);
    if (level + 1 == index.Depth) {
        return &node->Child[slot + 1];
    }
    node = &NodeAt(index, node->Child[slot + 1]);
    for (u32 below = level + 2; below < index.Depth; ++below) {
        node = &NodeAt(index, node->Child[0]);
    }
    return &node->Child[0];
}

using SearchPath = IndexPath;

/// Goes down from the node at `offset` on `level` to the key's node or to the leaf, filling in
/// the path from that level on.
void Descend(const MatchIndex& index, u64 key, u32 offset, u32 level, SearchPath& path) {
    path.Found = false;
    for (; level < index.Depth; ++level) {
        const Node& node = NodeAt(index, offset);
        const u32 rank = Rank(node, key);
        path.Nodes[level] = offset;
        path.Slots[level] = rank;
        path.Length = level + 1;
        if (rank < node.Count && node.Keys[rank] == key) {
            path.Found = true;
            return;
        }
        offset = node.Child[rank];
    }
}

SearchPath Search(const MatchIndex& index, u64 key) {
    SearchPath path;
    Descend(index, key, index.Root, 0, path);
    return path;
}

/// The search of a key: a kept walk of the last prefetch when one holds it and still holds, used
/// in place, or else a new search into `searched`.
const SearchPath& FindPath(const MatchIndex& index, u64 key, SearchPath& searched) {
    IndexWalks& walks = index.Walks;
    u32 i = walks.Next;
    while (i < walks.Count && walks.Keys[i] != key) {
        ++i;
    }
    if (i >= walks.Count || !walks.Usable[i]) {
        searched = Search(index, key);
        return searched;
    }
    walks.Next = i + 1;
    SearchPath& path = walks.Paths[i];
    // A key found above the leaves stays where it was; a leaf may have taken keys since.
    const u32 last = path.Length - 1;
    if (last + 1 == index.Depth) {
        const Node& leaf = NodeAt(index, path.Nodes[last]);
        const u32 rank = Rank(leaf, key);
        path.Slots[last] = rank;
        path.Found = rank < leaf.Count && leaf.Keys[rank] == key;
    }
    return path;
}

/// The search of a key from the leaf that its bucket names: up through the parents to the first
/// node whose fence lies above the key (every node's keys lie above the separator before that
/// leaf), then down as from the root. Only the levels from there down are filled in, and above
/// them, for a key that is not there and whose nodes from the leaf up are all full, the parents
/// that are full and the lowest one that is not: all that an insertion changes.
void FingerPath(const MatchIndex& index, u64 key, SearchPath& path) {
    const auto top = static_cast<u32>(key >> 32);
    u32 level = index.Depth - 1;
    u32 offset = TableOf(index)[BucketOf(index, key)];
    while (level > 0 && top >= NodeAt(index, offset).Fence) {
        offset = NodeAt(index, offset).Parent;
        --level;
    }
    const u32 start = level;
    Descend(index, key, offset, start, path);
    if (path.Found) {
        return;
    }
    RepairTable(index, key, path, start);
    for (level = index.Depth; level-- > start;) {
        if (NodeAt(index, path.Nodes[level]).Count != MaxKeys) {
            return;
        }
    }
    for (level = start; level > 0 && NodeAt(index, path.Nodes[level]).Count == MaxKeys; --level) {
        const u32 parent = NodeAt(index, path.Nodes[level]).Parent;
        path.Nodes[level - 1] = parent;
        path.Slots[level - 1] = Rank(NodeAt(index, parent), key);
    }
}

/// The search of a key by the leaf table, or else by a kept or a new walk.
const SearchPath& LocatePath(const MatchIndex& index, u64 key, SearchPath& searched) {
    if (index.TableBits != 0) {
        FingerPath(index, key, searched);
        return searched;
    }
    return FindPath(index, key, searched);
}

void AppendOccurrence(MatchIndex& index, u32& head, u32 occurrence) {
    const u32 cell = TakeFromEnd(index, IndexCellBytes);
    if (head == NoCell) {
        CellAt(index, cell) = {NoCell, occurrence, cell, 1};
        head = cell;
        return;
    }
    Cell& first = CellAt(index, head);
    if (first.Length >= MaxChainCells) {
        GiveBackCell(index);
        return;
    }
    CellAt(index, cell) = {NoCell, occurrence, cell, 1};
    CellAt(index, first.Tail).Next = cell;
    first.Tail = cell;
    ++first.Length;
}

// ---- The directory ----

/// A key's hash is the key times this odd number, whose top bits are the slot's number.
constexpr u64 HashFactor = 0x9E3779B97F4A7C15;
constexpr u32 HashBits = 64;
constexpr u32 FirstDirectoryBits = 16;
constexpr u32 SmallestDirectoryBits = 4;
/// Slot numbers and their mask are 32-bit.
constexpr u32 LargestDirectoryBits = 31;
/// Grown past three keys in four slots, so that a probe meets an empty slot soon.
constexpr u32 LoadNumerator = 3;
constexpr u32 LoadDenominator = 4;
/// At most 5/8 of the block, so that the directory adds no more than that to the index's memory:
/// a window with more distinct keys than that holds gives it up, and the tree answers alone.
constexpr u32 LimitNumerator = 5;
constexpr u32 LimitDenominator = 8;
/// After this many insertions of a window the directory is kept only when at least one in
/// RepeatShare of them found its key there: the probes of unrepeated keys cost more than the few
/// walks they save.
constexpr u32 ProbationInsertions = 1U << 16;
constexpr u32 RepeatShare = 4;

u64 KeyAt(const MatchIndex& index, u32 occurrence) {
    return IndexKey(index.Keys.Bytes + (occurrence - index.Keys.Start));
}

struct Probe {
    KeySlot* Slot = nullptr;  ///< the key's slot, or the empty slot where it belongs
    bool Found = false;
};

u32 HomeSlot(u64 key, u32 bits) {
    return static_cast<u32>((key * HashFactor) >> (HashBits - bits));
}

Probe ProbeDirectory(const MatchIndex& index, u64 key) {
    const u32 mask = (1U << index.DirectoryBits) - 1;
    // The directory is never full, so the walk meets an empty slot.
    for (u32 at = HomeSlot(key, index.DirectoryBits);; at = (at + 1) & mask) {
        KeySlot& slot = index.Directory[at];
        if (slot.First == EmptySlot || slot.Key == key) {
            return {&slot, slot.First != EmptySlot};
        }
    }
}

u64 DirectoryBytes(u32 bits) {
    return u64{sizeof(KeySlot)} << bits;
}

u64 DirectoryLimit(const MatchIndex& index) {
    return u64{index.BlockBytes} / LimitDenominator * LimitNumerator;
}

KeySlot* NewDirectory(const MatchIndex& index, u32 bits) {
    if (bits > LargestDirectoryBits || DirectoryBytes(bits) > DirectoryLimit(index)) {
        return nullptr;
    }
    auto* slots = static_cast<KeySlot*>(platform::Allocate(DirectoryBytes(bits)));
    if (slots != nullptr) {
        std::fill_n(slots, std::size_t{1} << bits, KeySlot{0, EmptySlot, NoCell});
    }
    return slots;
}

void DropDirectory(MatchIndex& index) {
    platform::Release(index.Directory);
    index.Directory = nullptr;
    index.DirectoryBits = 0;
    index.DirectoryKeys = 0;
}

/// Gives the chains back to the tree and turns the directory off.
void TurnDirectoryOff(MatchIndex& index) {
    // A deferred tree is still the empty root, over which the leaf table starts.
    if (index.TreeDeferred) {
        StartTable(index);
    }
    BuildDeferredTree(index);
    const std::size_t slots = std::size_t{1} << index.DirectoryBits;
    for (std::size_t i = 0; i < slots; ++i) {
        const KeySlot& slot = index.Directory[i];
        if (slot.First == EmptySlot || slot.Chain == NoCell) {
            continue;
        }
        SearchPath searched;
        const SearchPath& path = LocatePath(index, slot.Key, searched);
        const u32 level = path.Length - 1;
        *ChainSlot(index, path.Nodes[level], path.Slots[level], level) = slot.Chain;
    }
    // The tree has just been built beside the directory and the arrivals: what the index holds
    // now is a measure for the filter that may take their place later.
    index.HeldBytes = WrittenBytes(index) + DirectoryBytes(index.DirectoryBits) +
                      u64{index.ArrivalRoom} * sizeof(u32);
    DropDirectory(index);
    // The arrivals are not needed again in this window; their memory may hold a filter later.
    index.SpareBytes = u64{index.ArrivalRoom} * sizeof(u32);
    platform::Release(index.Arrivals);
    index.Arrivals = nullptr;
    index.ArrivalRoom = 0;
}

/// Doubles the directory; when that is refused, the tree takes over.
void GrowDirectory(MatchIndex& index) {
    const u32 bits = index.DirectoryBits + 1;
    KeySlot* grown = NewDirectory(index, bits);
    if (grown == nullptr) {
        TurnDirectoryOff(index);
        return;
    }
    const u32 mask = (1U << bits) - 1;
    const std::size_t slots = std::size_t{1} << index.DirectoryBits;
    for (std::size_t i = 0; i < slots; ++i) {
        const KeySlot& slot = index.Directory[i];
        if (slot.First == EmptySlot) {
            continue;
        }
        u32 at = HomeSlot(slot.Key, bits);
        while (grown[at].First != EmptySlot) {
            at = (at + 1) & mask;
        }
        grown[at] = slot;
    }
    platform::Release(index.Directory);
    index.Directory = grown;
    index.DirectoryBits = bits;
}

/// After an insertion: more room when the directory fills up, or none when it does not pay.
void ReviewDirectory(MatchIndex& index) {
    if (u64{index.DirectoryKeys} * LoadDenominator >
        (u64{1} << index.DirectoryBits) * LoadNumerator) {
        GrowDirectory(index);
    }
    if (index.Directory != nullptr && index.Insertions == ProbationInsertions &&
        u64{index.Repeats} * RepeatShare < index.Insertions) {
        TurnDirectoryOff(index);
    }
}

/// A node's keys and children with room for one more.
struct WideNode {
    u64 Keys[MaxKeys + 1];
    u32 First[MaxKeys + 1];
    u32 Child[MaxKeys + 2];
};

/// Puts key `slot` into a node that has room, with `right` as the child after it. The moves run
/// over every slot from the top down, whatever the count: the compiler then keeps them in
/// registers, where a move of just the slots above `slot` became a library call. A slot past the
/// count receives a stale key or an empty child slot, which keeps a node's invariants.
void ShiftIntoNode(Node& node, u32 slot, u64 key, u32 occurrence, u32 right) {
    for (u32 j = MaxKeys - 1; j > 0; --j) {
        node.Keys[j] = j > slot ? node.Keys[j - 1] : node.Keys[j];
        node.First[j] = j > slot ? node.First[j - 1] : node.First[j];
    }
    for (u32 j = MaxKeys; j > 0; --j) {
        node.Child[j] = j > slot + 1 ? node.Child[j - 1] : node.Child[j];
    }
    node.Keys[slot] = key;
    node.First[slot] = occurrence;
    node.Child[slot + 1] = right;
    ++node.Count;
}

/// Puts key `slot` in place, with `right` as the child after it, and splits a node that then holds
/// eight keys, carrying the middle key up.
void InsertInNode(MatchIndex& index, const SearchPath& path, u32 level, u32 slot, u64 key,
                  u32 occurrence, u32 right, bool isLeaf) {
    const u32 offset = path.Nodes[level];
    Node& node = NodeAt(index, offset);
    if (node.Count < MaxKeys) {
        ShiftIntoNode(node, slot, key, occurrence, right);
        return;
    }
    // The eight keys and nine children in order, each loop of a fixed length.
    WideNode wide;
    for (u32 j = 0; j <= MaxKeys; ++j) {
        const u32 from = j > slot ? j - 1 : j;
        wide.Keys[j] = j == slot ? key : node.Keys[from];
        wide.First[j] = j == slot ? occurrence : node.First[from];
    }
    for (u32 j = 0; j <= MaxKeys + 1; ++j) {
        const u32 from = j > slot + 1 ? j - 1 : j;
        wide.Child[j] = j == slot + 1 ? right : node.Child[from];
    }
    // Three keys stay, the fourth goes up, the four largest go to a new node, whose child slot 0
    // gets what lay between the fourth and the fifth: in a leaf, the fourth key's chain.
    constexpr u32 Kept = 3;
    const u32 sibling = isLeaf ? TakeLeaf(index) : TakeFromEnd(index, IndexNodeBytes);
    Node& moved = NodeAt(index, sibling);
    ResetNode(moved, node.Parent);
    constexpr u32 Moved = MaxKeys - Kept;
    moved.Count = Moved;
    std::copy_n(wide.Keys + Kept + 1, Moved, moved.Keys);
    std::copy_n(wide.First + Kept + 1, Moved, moved.First);
    std::copy_n(wide.Child + Kept + 1, Moved + 1, moved.Child);
    node.Count = Kept;
    std::copy_n(wide.Keys, Kept, node.Keys);
    std::copy_n(wide.First, Kept, node.First);
    std::copy_n(wide.Child, Kept + 1, node.Child);
    std::fill(node.Child + Kept + 1, std::end(node.Child), NoCell);
    if (!isLeaf) {
        for (u32 i = 0; i <= Moved; ++i) {
            NodeAt(index, moved.Child[i]).Parent = sibling;
        }
    }
    const u64 upKey = wide.Keys[Kept];
    const u32 upFirst = wide.First[Kept];
    moved.Fence = node.Fence;
    node.Fence = static_cast<u32>(upKey >> 32);
    if (isLeaf) {
        SplitInTable(index, sibling, upKey, moved.Fence);
    }
    if (level == 0) {
        const u32 root = TakeFromEnd(index, IndexNodeBytes);
        Node& top = NodeAt(index, root);
        ResetNode(top, NoNode);
        top.Count = 1;
        top.Keys[0] = upKey;
        top.First[0] = upFirst;
        top.Child[0] = offset;
        top.Child[1] = sibling;
        NodeAt(index, offset).Parent = root;
        NodeAt(index, sibling).Parent = root;
        index.Root = root;
        ++index.Depth;
        return;
    }
    InsertInNode(index, path, level - 1, path.Slots[level - 1], upKey, upFirst, sibling, false);
}

void PrefetchTree(const MatchIndex& index, const u64* keys, u32 count);

/// Before a split: the kept walks that pass the highest node that changes may lead through
/// nodes that change below it, and are forgotten; a walk that passes another node at that level
/// meets none of them. A root that splits changes every walk.
void ForgetWalksThrough(MatchIndex& index, u32 level, u32 node, bool rootSplits) {
    IndexWalks& walks = index.Walks;
    if (rootSplits) {
        walks.Count = 0;
        walks.Next = 0;
        return;
    }
    for (u32 i = walks.Next; i < walks.Count; ++i) {
        walks.Usable[i] = walks.Usable[i] &&
                          !(walks.Paths[i].Length > level && walks.Paths[i].Nodes[level] == node);
    }
}

/// A key that is not in the tree enters its leaf, when the pool holds the nodes that this makes.
bool AddKeyToTree(MatchIndex& index, const SearchPath& path, u64 key, u32 occurrence) {
    // The full nodes that end at the leaf all split, and a root among them needs a new root.
    u32 created = 0;
    // The highest level that changes: the node there takes a key, or splits as the root.
    u32 receiver = path.Length - 1;
    for (u32 level = path.Length; level-- > 0;) {
        receiver = level;
        if (NodeAt(index, path.Nodes[level]).Count < MaxKeys) {
            break;
        }
        created += level == 0 ? 2 : 1;
    }
    if (index.PoolLeft / IndexNodeBytes < created) {
        return false;
    }
    if (created != 0) {
        ForgetWalksThrough(index, receiver, path.Nodes[receiver],
                           NodeAt(index, path.Nodes[receiver]).Count == MaxKeys);
    }
    const u32 leaf = path.Length - 1;
    InsertInNode(index, path, leaf, path.Slots[leaf], key, occurrence, NoCell, true);
    ++index.TreeKeys;
    return true;
}

// ---- The filter of a sealed tree ----

constexpr u32 FilterWordBits = 64;
constexpr u32 FewestFilterBitsPerKey = 6;
constexpr u32 MostFilterBitsPerKey = 16;
/// Each of a key's two bits is picked by this many bits of its hash, below those of its word.
constexpr u32 BitPickBits = 6;
/// Word numbers are 32-bit, and the two picks stay inside the hash.
constexpr u32 LargestFilterBits = 32;

/// The word of a key, and its two bits in that word.
struct FilterProbe {
    u32 Word;
    u64 Bits;
};

FilterProbe ProbeFilter(u64 key, u32 filterBits) {
    const u64 hash = key * HashFactor;
    // Two shifts, so that a filter of one word shifts by no more than 32 at a time.
    const auto word = static_cast<u32>((hash >> (HashBits - LargestFilterBits)) >>
                                       (LargestFilterBits - filterBits));
    const u32 below = HashBits - filterBits;
    const u64 first = u64{1} << ((hash >> (below - BitPickBits)) & (FilterWordBits - 1));
    const u64 second = u64{1} << ((hash >> (below - 2 * BitPickBits)) & (FilterWordBits - 1));
    return {word, first | second};
}

bool FilterMayHold(const MatchIndex& index, u64 key) {
    const FilterProbe probe = ProbeFilter(key, index.FilterBits);
    return (index.Filter[probe.Word] & probe.Bits) == probe.Bits;
}

/// The words of a filter of the tree's keys, as a power of two within `room` words; 0 when that
/// is fewer than FewestFilterBitsPerKey bits per key.
u64 FilterWords(const MatchIndex& index, u64 room) {
    const u64 most = std::min<u64>(u64{index.TreeKeys} * MostFilterBitsPerKey / FilterWordBits,
                                   u64{1} << LargestFilterBits);
    u64 words = 1;
    while (words * 2 <= room && words * 2 <= most) {
        words *= 2;
    }
    const bool enough =
        words <= room && words * FilterWordBits >= u64{index.TreeKeys} * FewestFilterBitsPerKey;
    return enough ? words : 0;
}

/// The words that the index may allocate for a filter: beside the block's written part, it held
/// the directory and the arrivals when it gave them back, and of that, what the block has not
/// grown into since is free; the arrivals' memory is free in any case.
u64 FilterRoomBeside(const MatchIndex& index) {
    const u64 written = WrittenBytes(index);
    const u64 free = index.HeldBytes > written ? index.HeldBytes - written : 0;
    return std::max(index.SpareBytes, free) / sizeof(u64);
}

/// The largest piece of the block that the tree wrote before and does not hold now, beside the
/// leaf table, from a cache line on: where it starts, and its words.
struct BlockPiece {
    u32 At = 0;
    u64 Words = 0;
};

BlockPiece LargestFreePiece(const MatchIndex& index) {
    const u32 front = index.PoolCursor;
    const u32 back = index.InnerCursor;
    const auto [frontEnd, backStart] = WrittenRoomBetween(index, front, back);
    const u32 tableStart = index.TableBits != 0 ? index.TableAt : back;
    const u32 tableEnd = index.TableBits != 0 ? index.TableAt + TableBytes(index.TableBits) : back;
    BlockPiece largest;
    const auto consider = [&](u32 low, u32 high) {
        low = (low + IndexBlockAlignment - 1) & ~(IndexBlockAlignment - 1);
        if (high > low && (high - low) / sizeof(u64) > largest.Words) {
            largest = {low, (high - low) / sizeof(u64)};
        }
    };
    const u32 pieces[2][2] = {{front, frontEnd}, {backStart, back}};
    for (const auto& piece : pieces) {
        // The table lies inside one piece, or in neither.
        if (tableStart >= piece[0] && tableEnd <= piece[1]) {
            consider(piece[0], tableStart);
            consider(tableEnd, piece[1]);
        } else {
            consider(piece[0], piece[1]);
        }
    }
    return largest;
}

void DropFilter(MatchIndex& index) noexcept {
    if (!index.FilterInBlock) {
        platform::Release(index.Filter);
    }
    index.Filter = nullptr;
    index.FilterBits = 0;
    index.FilterInBlock = false;
}

void AddToFilter(MatchIndex& index, u64* words, const Node& node) {
    for (u32 slot = 0; slot < node.Count; ++slot) {
        const FilterProbe probe = ProbeFilter(node.Keys[slot], index.FilterBits);
        words[probe.Word] |= probe.Bits;
    }
}

/// Sets the bits of every key of the tree: the leaves in one sweep from the block's start, the
/// inner nodes by a walk that stops above the leaves.
void FillFilter(MatchIndex& index, u64* words) {
    for (u32 leaf = 0; leaf < index.PoolCursor; leaf += IndexNodeBytes) {
        AddToFilter(index, words, NodeAt(index, leaf));
    }
    if (index.Depth == 1) {
        return;
    }
    u32 stack[MaxDepth * (MaxKeys + 1)];
    u32 levels[MaxDepth * (MaxKeys + 1)];
    u32 size = 0;
    stack[size] = index.Root;
    levels[size++] = 0;
    while (size > 0) {
        --size;
        const Node& node = NodeAt(index, stack[size]);
        const u32 level = levels[size];
        AddToFilter(index, words, node);
        if (level + 2 < index.Depth) {
            for (u32 child = 0; child <= node.Count; ++child) {
                stack[size] = node.Child[child];
                levels[size++] = level + 1;
            }
        }
    }
}

}  // namespace

void ClearMatchIndex(MatchIndex& index, OldKeys keys) {
    if (index.TouchedBack == 0) {
        index.TouchedFront = IndexNodeBytes;
        index.TouchedBack = index.BlockBytes;
    }
    index.Root = 0;
    index.Depth = 1;
    index.PoolCursor = IndexNodeBytes;
    index.InnerCursor = index.BlockBytes;
    index.PoolLeft = index.BlockBytes - IndexNodeBytes;
    // Inner nodes and cells are carved from the end, and must stay aligned.
    util::Require(index.BlockBytes % IndexCellBytes == 0, IndexModule);
    ResetNode(NodeAt(index, index.Root), NoNode);
    index.Keys = keys;
    index.Insertions = 0;
    index.Repeats = 0;
    index.TreeDeferred = false;
    index.TreeKeys = 0;
    index.SpareBytes = 0;
    index.HeldBytes = 0;
    index.Walks.Count = 0;
    index.Walks.Next = 0;
    index.Sealed = false;
    index.TableBits = 0;
    DropFilter(index);
    if (keys.Bytes == nullptr) {
        DropDirectory(index);
        StartTable(index);
        return;
    }
    if (index.Directory != nullptr) {
        std::fill_n(index.Directory, std::size_t{1} << index.DirectoryBits,
                    KeySlot{0, EmptySlot, NoCell});
        index.DirectoryKeys = 0;
    } else {
        u32 bits = FirstDirectoryBits;
        while (bits > SmallestDirectoryBits && DirectoryBytes(bits) > DirectoryLimit(index)) {
            --bits;
        }
        index.Directory = NewDirectory(index, bits);
        index.DirectoryBits = index.Directory == nullptr ? 0 : bits;
    }
    index.TreeDeferred = index.Directory != nullptr;
    if (!index.TreeDeferred) {
        StartTable(index);
    }
}

void BuildDeferredTree(MatchIndex& index) {
    if (!index.TreeDeferred) {
        return;
    }
    index.TreeDeferred = false;
    const u32 batch = PrefetchBatch(index);
    for (u32 i = 0; i < index.DirectoryKeys; ++i) {
        if (i % batch == 0) {
            // All of these keys are new, so their paths will all be walked.
            u64 ahead[PrefetchReach];
            const u32 count = std::min(PrefetchWanted(index), index.DirectoryKeys - i);
            for (u32 k = 0; k < count; ++k) {
                ahead[k] = KeyAt(index, index.Arrivals[i + k]);
            }
            PrefetchTree(index, ahead, count);
        }
        const u32 occurrence = index.Arrivals[i];
        const u64 key = KeyAt(index, occurrence);
        // The pool holds the largest tree of these keys beside every cell taken so far.
        SearchPath searched;
        const bool added = AddKeyToTree(index, LocatePath(index, key, searched), key, occurrence);
        util::Require(added, IndexModule);
    }
}

void SealMatchIndex(MatchIndex& index) {
    index.Sealed = true;
    // The directory answers a lookup in one probe already.
    if (index.Directory != nullptr) {
        return;
    }
    // Memory of the block that the tree wrote and does not hold now costs nothing; only a larger
    // filter is worth memory of its own.
    const BlockPiece piece = LargestFreePiece(index);
    const u64 inBlock = FilterWords(index, piece.Words);
    const u64 beside = FilterWords(index, FilterRoomBeside(index));
    u64* filter = nullptr;
    u64 words = 0;
    if (inBlock != 0 && inBlock >= beside) {
        filter = reinterpret_cast<u64*>(index.Block + piece.At);
        words = inBlock;
        index.FilterInBlock = true;
    } else if (beside != 0) {
        // Without memory for it, the tree answers alone.
        filter = static_cast<u64*>(platform::Allocate(beside * sizeof(u64)));
        words = beside;
    }
    if (filter == nullptr) {
        return;
    }
    std::fill_n(filter, words, u64{0});
    index.Filter = filter;
    index.FilterBits = static_cast<u32>(std::countr_zero(words));
    FillFilter(index, filter);
}

void ReleaseMatchIndex(MatchIndex& index) noexcept {
    DropDirectory(index);
    DropFilter(index);
    platform::Release(index.Arrivals);
    index.Arrivals = nullptr;
    index.ArrivalRoom = 0;
    index.TreeDeferred = false;
}

bool MatchIndexTurnsAway(const MatchIndex& index, u64 key) {
    return index.Filter != nullptr && !FilterMayHold(index, key);
}

bool LookupMatchIndex(const MatchIndex& index, u64 key, MatchCandidates& found) {
    if (index.Directory != nullptr) {
        const Probe probe = ProbeDirectory(index, key);
        found =
            probe.Found ? MatchCandidates{probe.Slot->Chain, probe.Slot->First} : MatchCandidates{};
        return probe.Found;
    }
    if (MatchIndexTurnsAway(index, key)) {
        found = {};
        return false;
    }
    SearchPath searched;
    const SearchPath& path = LocatePath(index, key, searched);
    if (!path.Found) {
        found = {};
        return false;
    }
    const u32 level = path.Length - 1;
    found.FirstOccurrence = NodeAt(index, path.Nodes[level]).First[path.Slots[level]];
    found.FirstCell = *ChainSlot(index, path.Nodes[level], path.Slots[level], level);
    return true;
}

namespace {

bool InsertThroughTree(MatchIndex& index, u64 key, u32 occurrence) {
    SearchPath searched;
    const SearchPath& path = LocatePath(index, key, searched);
    if (!path.Found) {
        return AddKeyToTree(index, path, key, occurrence);
    }
    if (index.PoolLeft < IndexCellBytes) {
        return false;
    }
    const u32 level = path.Length - 1;
    AppendOccurrence(index, *ChainSlot(index, path.Nodes[level], path.Slots[level], level),
                     occurrence);
    return true;
}

/// Room for one more arrival; false when there is none to be had.
bool RoomForArrival(MatchIndex& index) {
    if (index.DirectoryKeys < index.ArrivalRoom) {
        return true;
    }
    const u64 room = std::max<u64>(u64{index.ArrivalRoom} * 2, u64{1} << FirstDirectoryBits);
    auto* grown = static_cast<u32*>(platform::Allocate(room * sizeof(u32)));
    if (grown == nullptr) {
        return false;
    }
    std::copy_n(index.Arrivals, index.DirectoryKeys, grown);
    platform::Release(index.Arrivals);
    index.Arrivals = grown;
    index.ArrivalRoom = static_cast<u32>(room);
    return true;
}

/// Whether the tree may stay deferred through this insertion: the pool must hold, beside a cell
/// more, the largest tree of the keys that there will then be.
bool DeferralHolds(MatchIndex& index, bool repeated) {
    const u64 keys = u64{index.DirectoryKeys} + (repeated ? 0 : 1);
    const u64 spent =
        IndexNodeBytes * MostNodesBesideTheRoot(keys) + (repeated ? IndexCellBytes : 0);
    return spent <= index.PoolLeft && (repeated || RoomForArrival(index));
}

bool InsertThroughDirectory(MatchIndex& index, u64 key, u32 occurrence) {
    const Probe probe = ProbeDirectory(index, key);
    if (index.TreeDeferred && !DeferralHolds(index, probe.Found)) {
        BuildDeferredTree(index);
    }
    if (probe.Found) {
        if (index.PoolLeft < IndexCellBytes) {
            return false;
        }
        AppendOccurrence(index, probe.Slot->Chain, occurrence);
        ++index.Repeats;
    } else {
        // The directory holds every key of the tree, so the key is new to the tree as well.
        if (index.TreeDeferred) {
            index.Arrivals[index.DirectoryKeys] = occurrence;
        } else {
            SearchPath searched;
            if (!AddKeyToTree(index, LocatePath(index, key, searched), key, occurrence)) {
                return false;
            }
        }
        *probe.Slot = {key, occurrence, NoCell};
        ++index.DirectoryKeys;
    }
    ++index.Insertions;
    ReviewDirectory(index);
    return true;
}

}  // namespace

bool InsertMatchIndex(MatchIndex& index, u64 key, u32 occurrence) {
    util::Require(!index.Sealed, IndexModule);
    return index.Directory != nullptr ? InsertThroughDirectory(index, key, occurrence)
                                      : InsertThroughTree(index, key, occurrence);
}

namespace {

/// Walks the tree's searches for the keys side by side, level by level, asking the cache for
/// each node on their paths and for the chains of the keys found, and keeps the searches.
void PrefetchTreePaths(const MatchIndex& index, const u64* keys, u32 count) {
    IndexWalks& walks = index.Walks;
    walks.Count = count;
    walks.Next = 0;
    u32 nodes[PrefetchKeys];
    for (u32 i = 0; i < count; ++i) {
        walks.Keys[i] = keys[i];
        walks.Paths[i].Found = false;
        walks.Usable[i] = true;
        nodes[i] = index.Root;
    }
    // Below the root every walk stands on an inner node until it reaches the leaves, so each
    // child taken is a node; the leaves' child slots, which hold chains, are never followed. A
    // walk whose key was found above the leaves goes on down, for the cache only, to where the
    // key's chain lies: the leftmost leaf of its right subtree. Of an inner node the search reads
    // the first SearchedBytes; a leaf is read whole, since a new key moves its slots.
    const u32 leafLevel = index.Depth - 1;
    for (u32 level = 0; level <= leafLevel; ++level) {
        for (u32 i = 0; i < count; ++i) {
            const Node& node = NodeAt(index, nodes[i]);
            const u32 rank = Rank(node, keys[i]);
            SearchPath& path = walks.Paths[i];
            u32 child = 0;
            if (!path.Found) {
                path.Nodes[level] = nodes[i];
                path.Slots[level] = rank;
                path.Length = level + 1;
                path.Found = rank < node.Count && node.Keys[rank] == keys[i];
                child = path.Found ? rank + 1 : rank;
            }
            if (level < leafLevel) {
                nodes[i] = node.Child[child];
                PrefetchNode(index.Block + nodes[i],
                             level + 1 < leafLevel ? SearchedBytes : sizeof(Node));
            }
        }
    }
    // A key that is there already gets one more occurrence: its chain's head cell is read, and
    // its tail cell written unless the chain is full. The walk ended in the leaf that holds the
    // head: beside the key in its own leaf, or in child slot 0 of the leaf below it.
    u32 heads[PrefetchKeys];
    for (u32 i = 0; i < count; ++i) {
        const SearchPath& path = walks.Paths[i];
        const u32 slot = path.Length == index.Depth ? path.Slots[leafLevel] + 1 : 0;
        heads[i] = path.Found ? NodeAt(index, nodes[i]).Child[slot] : NoCell;
        if (heads[i] != NoCell) {
            PrefetchLine(index.Block + heads[i]);
        }
    }
    for (u32 i = 0; i < count; ++i) {
        if (heads[i] != NoCell && CellAt(index, heads[i]).Length < MaxChainCells) {
            PrefetchLine(index.Block + CellAt(index, heads[i]).Tail);
        }
    }
}

/// A key's search from its bucket's leaf needs the leaf's parent when the key lies beyond the
/// leaf's fence, or when the key is new and the leaf full, since the leaf then splits.
bool NeedsParent(const Node& node, u64 key) {
    return node.Parent != NoNode &&
           (static_cast<u32>(key >> 32) >= node.Fence || node.Count == MaxKeys);
}

/// Asks the cache, for keys in four groups of a batch in the order of their use, for what
/// their searches read next: the table entries of the last group, the leaves that the table names
/// for the third, the parents that the second will need from those leaves, and for the first the
/// node after such a parent (the child that a key beyond its leaf's fence goes down to, or the
/// grandparent of a full leaf's full parent). Each group asks for what the one before it got in
/// the last call, so that its memory is near by the time the key's turn comes. Without the table,
/// the first group is walked.
void PrefetchTree(const MatchIndex& index, const u64* keys, u32 count) {
    const u32 batch = PrefetchBatch(index);
    const u32 now = std::min(count, batch);
    if (index.TableBits == 0) {
        PrefetchTreePaths(index, keys, now);
        return;
    }
    const u32* table = TableOf(index);
    const u32 second = std::min(count, 2 * batch);
    const u32 third = std::min(count, 3 * batch);
    for (u32 i = third; i < count; ++i) {
        PrefetchLine(table + BucketOf(index, keys[i]));
    }
    for (u32 i = second; i < third; ++i) {
        PrefetchNode(index.Block + table[BucketOf(index, keys[i])], sizeof(Node));
    }
    for (u32 i = now; i < second; ++i) {
        const Node& leaf = NodeAt(index, table[BucketOf(index, keys[i])]);
        if (NeedsParent(leaf, keys[i])) {
            PrefetchNode(index.Block + leaf.Parent, sizeof(Node));
        }
    }
    for (u32 i = 0; i < now; ++i) {
        const Node& leaf = NodeAt(index, table[BucketOf(index, keys[i])]);
        if (!NeedsParent(leaf, keys[i])) {
            continue;
        }
        const Node& parent = NodeAt(index, leaf.Parent);
        if (static_cast<u32>(keys[i] >> 32) >= leaf.Fence) {
            if (static_cast<u32>(keys[i] >> 32) < parent.Fence || parent.Parent == NoNode) {
                PrefetchNode(index.Block + parent.Child[Rank(parent, keys[i])], sizeof(Node));
            } else {
                PrefetchNode(index.Block + parent.Parent, sizeof(Node));
            }
        } else if (parent.Count == MaxKeys) {
            // The parent splits too, and the children that move to its new sibling learn their
            // new parent.
            if (parent.Parent != NoNode) {
                PrefetchNode(index.Block + parent.Parent, sizeof(Node));
            }
            for (u32 child = MaxKeys / 2; child <= MaxKeys; ++child) {
                PrefetchLine(index.Block + parent.Child[child]);
            }
        }
    }
    // The searches go from the table, not from kept walks.
    index.Walks.Count = 0;
    index.Walks.Next = 0;
}

}  // namespace

u32 PrefetchBatch(const MatchIndex& index) {
    return index.Sealed ? LookupBatch : InsertBatch;
}

u32 PrefetchWanted(const MatchIndex& index) {
    const u32 batches = index.Directory == nullptr && index.TableBits != 0 ? 4 : 1;
    return batches * PrefetchBatch(index);
}

void PrefetchMatchIndex(const MatchIndex& index, const u64* keys, u32 count) {
    count = std::min(count, PrefetchWanted(index));
    // The probe's other reads depend on the slot's contents; asking for them here would only wait
    // for the slot sooner.
    if (index.Directory != nullptr) {
        for (u32 i = 0; i < std::min(count, PrefetchBatch(index)); ++i) {
            PrefetchLine(index.Directory + HomeSlot(keys[i], index.DirectoryBits));
        }
        return;
    }
    // Only the keys that the filter lets through are searched.
    u64 searched[PrefetchReach];
    u32 kept = 0;
    for (u32 i = 0; i < count; ++i) {
        searched[kept] = keys[i];
        kept += MatchIndexTurnsAway(index, keys[i]) ? 0 : 1;
    }
    PrefetchTree(index, searched, kept);
}

ChainStep ChainAt(const MatchIndex& index, u32 cell) {
    const Cell& at = CellAt(index, cell);
    return {at.Occurrence, at.Next};
}

}  // namespace kolvane::diff
