#include "diff/match_index.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "platform/platform.h"
#include "util/messages.h"

namespace kolvane::diff {

namespace {

constexpr std::string_view IndexModule = "BUILD/FC32WORK";
constexpr u32 MaxKeys = 7;
constexpr u32 NoNode = 0xFFFFFFFF;
constexpr u32 MaxDepth = MaxIndexDepth;

/// What a search reads comes first: the count, the keys and the children, in 96 bytes.
struct Node {
    u32 Count;
    u32 Parent;
    u64 Keys[MaxKeys];  ///< those from Count on are stale, but never uninitialised
    u32 Child[MaxKeys + 1];
    u32 First[MaxKeys];
};
static_assert(sizeof(Node) <= IndexNodeBytes);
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

/// A leaf, from the front of the pool.
u32 TakeLeaf(MatchIndex& index) {
    const u32 offset = index.PoolCursor;
    index.PoolCursor += IndexNodeBytes;
    index.PoolLeft -= IndexNodeBytes;
    return offset;
}

/// An inner node or a cell, from the end of the pool.
u32 TakeFromEnd(MatchIndex& index, u32 bytes) {
    index.InnerCursor -= bytes;
    index.PoolLeft -= bytes;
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

SearchPath Search(const MatchIndex& index, u64 key) {
    SearchPath path;
    u32 offset = index.Root;
    for (u32 level = 0; level < index.Depth; ++level) {
        const Node& node = NodeAt(index, offset);
        const u32 rank = Rank(node, key);
        path.Nodes[level] = offset;
        path.Slots[level] = rank;
        path.Length = level + 1;
        if (rank < node.Count && node.Keys[rank] == key) {
            path.Found = true;
            return path;
        }
        offset = node.Child[rank];
    }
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
    BuildDeferredTree(index);
    const std::size_t slots = std::size_t{1} << index.DirectoryBits;
    for (std::size_t i = 0; i < slots; ++i) {
        const KeySlot& slot = index.Directory[i];
        if (slot.First == EmptySlot || slot.Chain == NoCell) {
            continue;
        }
        const SearchPath path = Search(index, slot.Key);
        const u32 level = path.Length - 1;
        *ChainSlot(index, path.Nodes[level], path.Slots[level], level) = slot.Chain;
    }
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

void PrefetchTreePaths(const MatchIndex& index, const u64* keys, u32 count);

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

/// The words of a filter of the tree's keys, as a power of two within the arrivals' memory given
/// back; 0 when that is fewer than FewestFilterBitsPerKey bits per key.
u64 FilterWords(const MatchIndex& index) {
    const u64 room = index.SpareBytes / sizeof(u64);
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

void DropFilter(MatchIndex& index) noexcept {
    platform::Release(index.Filter);
    index.Filter = nullptr;
    index.FilterBits = 0;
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
    index.Walks.Count = 0;
    index.Walks.Next = 0;
    index.Sealed = false;
    DropFilter(index);
    if (keys.Bytes == nullptr) {
        DropDirectory(index);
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
}

void BuildDeferredTree(MatchIndex& index) {
    if (!index.TreeDeferred) {
        return;
    }
    index.TreeDeferred = false;
    for (u32 i = 0; i < index.DirectoryKeys; ++i) {
        if (i % PrefetchKeys == 0) {
            // All of these keys are new, so their paths will all be walked.
            u64 ahead[PrefetchKeys];
            const u32 count = std::min(PrefetchKeys, index.DirectoryKeys - i);
            for (u32 k = 0; k < count; ++k) {
                ahead[k] = KeyAt(index, index.Arrivals[i + k]);
            }
            PrefetchTreePaths(index, ahead, count);
        }
        const u32 occurrence = index.Arrivals[i];
        const u64 key = KeyAt(index, occurrence);
        // The pool holds the largest tree of these keys beside every cell taken so far.
        SearchPath searched;
        const bool added = AddKeyToTree(index, FindPath(index, key, searched), key, occurrence);
        util::Require(added, IndexModule);
    }
}

void SealMatchIndex(MatchIndex& index) {
    index.Sealed = true;
    // The directory answers a lookup in one probe already.
    if (index.Directory != nullptr) {
        return;
    }
    const u64 words = FilterWords(index);
    if (words == 0) {
        return;
    }
    // Without memory for it, the tree answers alone.
    auto* filter = static_cast<u64*>(platform::Allocate(words * sizeof(u64)));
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

bool LookupMatchIndex(const MatchIndex& index, u64 key, MatchCandidates& found) {
    if (index.Directory != nullptr) {
        const Probe probe = ProbeDirectory(index, key);
        found =
            probe.Found ? MatchCandidates{probe.Slot->Chain, probe.Slot->First} : MatchCandidates{};
        return probe.Found;
    }
    if (index.Filter != nullptr && !FilterMayHold(index, key)) {
        found = {};
        return false;
    }
    SearchPath searched;
    const SearchPath& path = FindPath(index, key, searched);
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
    const SearchPath& path = FindPath(index, key, searched);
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
            if (!AddKeyToTree(index, FindPath(index, key, searched), key, occurrence)) {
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
    // walk whose key was found goes on down, for the cache only. Of an inner node the search
    // reads the first SearchedBytes; a leaf is read whole, since a new key moves its slots.
    const u32 leafLevel = index.Depth - 1;
    for (u32 level = 0; level <= leafLevel; ++level) {
        for (u32 i = 0; i < count; ++i) {
            const Node& node = NodeAt(index, nodes[i]);
            const u32 rank = Rank(node, keys[i]);
            SearchPath& path = walks.Paths[i];
            if (!path.Found) {
                path.Nodes[level] = nodes[i];
                path.Slots[level] = rank;
                path.Length = level + 1;
                path.Found = rank < node.Count && node.Keys[rank] == keys[i];
            }
            if (level < leafLevel) {
                nodes[i] = node.Child[rank];
                PrefetchNode(index.Block + nodes[i],
                             level + 1 < leafLevel ? SearchedBytes : sizeof(Node));
            }
        }
    }
    // A key that is there already gets one more occurrence: its chain's head cell is read, and
    // its tail cell written unless the chain is full. Only keys found in a leaf are followed.
    u32 heads[PrefetchKeys];
    for (u32 i = 0; i < count; ++i) {
        const SearchPath& path = walks.Paths[i];
        const bool inLeaf = path.Found && path.Length == index.Depth;
        heads[i] = inLeaf ? NodeAt(index, nodes[i]).Child[path.Slots[leafLevel] + 1] : NoCell;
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

}  // namespace

void PrefetchMatchIndex(const MatchIndex& index, const u64* keys, u32 count) {
    count = std::min(count, PrefetchKeys);
    // The probe's other reads depend on the slot's contents; asking for them here would only wait
    // for the slot sooner.
    if (index.Directory != nullptr) {
        for (u32 i = 0; i < count; ++i) {
            PrefetchLine(index.Directory + HomeSlot(keys[i], index.DirectoryBits));
        }
    } else if (index.Filter != nullptr) {
        // Only the keys that the filter lets through are searched.
        u64 searched[PrefetchKeys];
        u32 kept = 0;
        for (u32 i = 0; i < count; ++i) {
            searched[kept] = keys[i];
            kept += FilterMayHold(index, keys[i]) ? 1 : 0;
        }
        PrefetchTreePaths(index, searched, kept);
    } else {
        PrefetchTreePaths(index, keys, count);
    }
}

ChainStep ChainAt(const MatchIndex& index, u32 cell) {
    const Cell& at = CellAt(index, cell);
    return {at.Occurrence, at.Next};
}

}  // namespace kolvane::diff
