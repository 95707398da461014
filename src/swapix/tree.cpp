// AVL trees inside records. Every record is reached through SXRecordGet, and its link is copied out
// before the next fetch and written back with SXRecordSetDirty, so no record pointer is held across
// another fetch and trees work the same over cached and uncached objects.
#include <cstdlib>
#include <memory>

#include "swapix/store_internal.h"
#include "swapix/tree.h"

namespace kolvane::swapix {

namespace {

enum class Side : u8 { LEFT, RIGHT };

constexpr Side Opposite(Side side) {
    return side == Side::LEFT ? Side::RIGHT : Side::LEFT;
}

// The link is packed, so its fields are copied rather than referred to.
SXAddress Child(const SXTreeLink& link, Side side) {
    return side == Side::LEFT ? link.Left : link.Right;
}

void SetChild(SXTreeLink& link, Side side, SXAddress child) {
    (side == Side::LEFT ? link.Left : link.Right) = child;
}

/// The balance that leans one step to `side`.
constexpr i16 Lean(Side side) {
    return side == Side::LEFT ? -1 : 1;
}

// Carries the request down the recursion of Descend and the result back up. Key must stay readable
// while records are fetched and allocated. Node ends as the record found or linked, or SXNone if
// there is neither.
struct Search {
    const SXTree& Tree;
    const void* Key;
    bool Insert = false;
    SXAddress Existing = SXNone;  ///< a record to link in place of a copy of the key
    bool Inserted = false;
    SXAddress Node = SXNone;
};

SXTreeLink GetLink(const SXTree& tree, SXAddress address) {
    SXTreeLink link;
    // Copied bytewise because the link may lie unaligned in the record, and because the record
    // pointer holds only until the next fetch.
    std::memcpy(&link, static_cast<const u8*>(SXRecordGet(*tree.Object, address)) + tree.LinkOffset,
                sizeof link);
    return link;
}

void SetLink(const SXTree& tree, SXAddress address, const SXTreeLink& link) {
    std::memcpy(static_cast<u8*>(SXRecordGet(*tree.Object, address)) + tree.LinkOffset, &link,
                sizeof link);
    // The call names the object but no record, so it belongs directly after the fetch, with no
    // other fetch in between.
    SXRecordSetDirty(*tree.Object);
}

u16 RecordLength(const SXObject& object, const void* record) {
    return object.LengthFn != nullptr ? object.LengthFn(record) : object.FixedLength;
}

/// A copy of a record in process memory, for use as a key while other records are fetched.
struct KeyCopy {
    explicit KeyCopy(const SXTree& tree, SXAddress address) {
        const void* record = SXRecordGet(*tree.Object, address);
        const u16 length = RecordLength(*tree.Object, record);
        // A record of length zero still asks for one byte, so that null can only mean a refused
        // allocation.
        Bytes = static_cast<u8*>(platform::Allocate(std::max<u16>(length, 1)));
        if (Bytes == nullptr) {
            SXError(StoreError::NO_CONTROL_MEMORY, StoreMessage::NO_CONTROL_MEMORY, {});
        }
        // Fetched again rather than keeping the first pointer across the length function and the
        // allocation.
        std::memcpy(Bytes, SXRecordGet(*tree.Object, address), length);
    }
    ~KeyCopy() { platform::Release(Bytes); }
    // The destructor releases Bytes, so a copied object would release the same block twice.
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;

    u8* Bytes = nullptr;
};

/// Restores the balance of the subtree at `link`, whose root leans by two. Returns whether the
/// subtree's height dropped.
bool Rebalance(const SXTree& tree, SXAddress& link) {
    // The new root is handed back through `link`, which is the caller's copy of the address; the
    // caller must store it in the parent. The node's record must already hold the balance of 2 or
    // -2, because the links are read from there.
    const SXAddress top = link;
    SXTreeLink n = GetLink(tree, top);
    const Side heavy = n.Balance < 0 ? Side::LEFT : Side::RIGHT;
    const Side light = Opposite(heavy);
    const i16 lean = Lean(heavy);
    const SXAddress childAddress = Child(n, heavy);
    SXTreeLink c = GetLink(tree, childAddress);
    // A single rotation: the heavy child rises and its inner subtree passes to the old root. With
    // balances 2 and 1 both become 0 and the height drops. With 2 and 0, which arises on deletion,
    // they become 1 and -1 and the height stays.
    if (c.Balance == lean || c.Balance == 0) {
        const bool dropped = c.Balance == lean;
        SetChild(n, heavy, Child(c, light));
        SetChild(c, light, top);
        n.Balance = static_cast<i16>(dropped ? 0 : lean);
        c.Balance = static_cast<i16>(dropped ? 0 : -lean);
        SetLink(tree, top, n);
        SetLink(tree, childAddress, c);
        link = childAddress;
        return dropped;
    }
    // The child leans the other way, so a double rotation lifts the grandchild between them and
    // shares out its two subtrees.
    const SXAddress middleAddress = Child(c, light);
    SXTreeLink m = GetLink(tree, middleAddress);
    SetChild(c, light, Child(m, heavy));
    SetChild(n, heavy, Child(m, light));
    SetChild(m, heavy, childAddress);
    SetChild(m, light, top);
    // Whoever receives the grandchild's shorter subtree leans away from it. With a right-heavy
    // root and a grandchild balance of 1, the old root gets the shorter left part and becomes -1,
    // while the child becomes 0.
    n.Balance = static_cast<i16>(m.Balance == lean ? -lean : 0);
    c.Balance = static_cast<i16>(m.Balance == -lean ? lean : 0);
    m.Balance = 0;
    SetLink(tree, top, n);
    SetLink(tree, childAddress, c);
    SetLink(tree, middleAddress, m);
    link = middleAddress;
    return true;
}

/// Returns whether the subtree at `link` grew in height.
bool Descend(Search& search, SXAddress& link) {
    const SXTree& tree = search.Tree;
    if (link == SXNone) {
        search.Node = SXNone;
        if (!search.Insert) {
            return false;
        }
        if (search.Existing == SXNone) {
            // The key is copied whole as the new record, so for an insertion it must be a complete
            // record, not just its key fields.
            const u16 length = RecordLength(*tree.Object, search.Key);
            std::memcpy(SXRecordAlloc(*tree.Object, length, link), search.Key, length);
        } else {
            link = search.Existing;
        }
        // Overwrites whatever link bytes came with the copied key or remained in the existing
        // record.
        SetLink(tree, link, SXTreeLink{});
        search.Inserted = true;
        search.Node = link;
        return true;
    }
    const void* record = SXRecordGet(*tree.Object, link);
    // Compare gets the record first, so a positive result sends the search to the left. `record`
    // is used again afterwards, hence Compare must not fetch records of this object.
    const int order = tree.Compare(record, search.Key);
    if (order == 0) {
        search.Node = link;
        search.Inserted = false;
        return false;
    }
    SXTreeLink copy;
    std::memcpy(&copy, static_cast<const u8*>(record) + tree.LinkOffset, sizeof copy);
    const Side side = order > 0 ? Side::LEFT : Side::RIGHT;
    SXAddress child = Child(copy, side);
    const SXAddress before = child;
    const bool grew = Descend(search, child);
    SetChild(copy, side, child);
    // The child's address changes when a record was linked into an empty place or a rotation below
    // brought up another root.
    bool changed = child != before;
    const i16 oldBalance = copy.Balance;
    if (grew) {
        copy.Balance = static_cast<i16>(copy.Balance + Lean(side));
        changed = true;
    }
    if (changed) {
        // Must precede Rebalance, which reads the link from the record and not from this copy.
        SetLink(tree, link, copy);
    }
    if (std::abs(copy.Balance) == 2) {
        Rebalance(tree, link);
        // After an insertion the rotation restores the height from before, so nothing above needs
        // adjusting. Adding 1, 2, 3 in turn brings node 1 to balance 2; node 2 then becomes the
        // root, at the height that 1 and 2 had.
        return false;
    }
    // A node that leaned to the other side is now level and no higher; one that was level now
    // leans and has grown.
    return grew && oldBalance == 0;
}

/// After the subtree on `side` of the node at `link` lost height: returns whether this one did.
bool ShrankOn(const SXTree& tree, SXAddress& link, SXTreeLink& copy, Side side) {
    // Losing height on one side leans the node to the other: a balance of 1 that loses on the left
    // becomes 2 and is rotated. The copy must already hold the new child address, since it is
    // written back here.
    copy.Balance = static_cast<i16>(copy.Balance - Lean(side));
    SetLink(tree, link, copy);
    // The taller side shrank to match the other, so the whole subtree is lower. From 0 to 1 or -1
    // the other side still keeps the height.
    if (copy.Balance == 0) {
        return true;
    }
    if (std::abs(copy.Balance) == 2) {
        return Rebalance(tree, link);
    }
    return false;
}

/// Detaches the greatest record of the subtree at `link` into `removed`.
bool RemoveMax(const SXTree& tree, SXAddress& link, SXAddress& removed) {
    SXTreeLink copy = GetLink(tree, link);
    // The greatest record has no right child, so its left subtree can take its place. The record's
    // own link stays stale until the caller overwrites it.
    if (copy.Right == SXNone) {
        removed = link;
        link = copy.Left;
        return true;
    }
    const SXAddress before = copy.Right;
    SXAddress right = before;
    const bool dropped = RemoveMax(tree, right, removed);
    copy.Right = right;
    if (dropped) {
        return ShrankOn(tree, link, copy, Side::RIGHT);
    }
    // A rotation can change the root below without a loss of height, and then only the address
    // needs storing.
    if (right != before) {
        SetLink(tree, link, copy);
    }
    return false;
}

/// Returns whether the subtree at `link` lost height.
bool Delete(const SXTree& tree, const void* key, SXAddress& link) {
    if (link == SXNone) {
        // A missing key is fatal here, whereas SXTreeLookup simply reports SXNone.
        SXError(StoreError::TREE_KEY_MISSING, StoreMessage::TREE_KEY_MISSING, {});
    }
    const void* record = SXRecordGet(*tree.Object, link);
    const int order = tree.Compare(record, key);
    SXTreeLink copy;
    std::memcpy(&copy, static_cast<const u8*>(record) + tree.LinkOffset, sizeof copy);
    if (order != 0) {
        const Side side = order > 0 ? Side::LEFT : Side::RIGHT;
        SXAddress child = Child(copy, side);
        const SXAddress before = child;
        const bool dropped = Delete(tree, key, child);
        SetChild(copy, side, child);
        if (dropped) {
            return ShrankOn(tree, link, copy, side);
        }
        if (child != before) {
            SetLink(tree, link, copy);
        }
        return false;
    }
    if (copy.Left == SXNone || copy.Right == SXNone) {
        // With one child or none, the remaining child, or SXNone, moves up and the subtree loses
        // one level.
        link = copy.Left == SXNone ? copy.Right : copy.Left;
        return true;
    }
    SXAddress replacement = SXNone;
    SXAddress left = copy.Left;
    bool leftDropped = true;
    const SXTreeLink leftLink = GetLink(tree, left);
    // The left child is itself the greatest record on that side; the outcome is the one RemoveMax
    // would give.
    if (leftLink.Right == SXNone) {
        replacement = left;
        left = leftLink.Left;
    } else {
        leftDropped = RemoveMax(tree, left, replacement);
    }
    // The replacement inherits the deleted node's right child and balance, and then only the loss
    // on the left has to be accounted for. The copy is still current, as RemoveMax changes nodes
    // of the left subtree alone.
    SXTreeLink taken = copy;
    taken.Left = left;
    link = replacement;
    if (leftDropped) {
        return ShrankOn(tree, link, taken, Side::LEFT);
    }
    SetLink(tree, link, taken);
    return false;
}

struct Walk {
    const SXTree& Tree;
    const SXTreeVisitFn& Visit;
    bool Ascending;
    const u8* Start;  ///< the start record still looked for, or null
};

// Returns false as soon as the visitor does, which ends all levels of the recursion.
bool WalkNode(Walk& walk, SXAddress node) {
    if (node == SXNone) {
        // Reaching an empty place while the start is still looked for means that no record equals
        // it.
        if (walk.Start != nullptr) {
            SXError(StoreError::TREE_KEY_MISSING, StoreMessage::TREE_KEY_MISSING, {});
        }
        return true;
    }
    const SXTree& tree = walk.Tree;
    const void* record = SXRecordGet(*tree.Object, node);
    SXTreeLink link;
    std::memcpy(&link, static_cast<const u8*>(record) + tree.LinkOffset, sizeof link);
    const SXAddress first = walk.Ascending ? link.Left : link.Right;
    const SXAddress second = walk.Ascending ? link.Right : link.Left;
    if (walk.Start != nullptr) {
        const int order = tree.Compare(record, walk.Start);
        if (order == 0) {
            // The start record itself is not visited; clearing Start turns the rest into a plain
            // walk. Ascending over 1 to 5 from 3 visits 4 and 5.
            walk.Start = nullptr;
            return WalkNode(walk, second);
        }
        const bool beforeStart = walk.Ascending ? order < 0 : order > 0;
        if (beforeStart) {
            // This node and its first subtree lie before the start, so both are skipped.
            return WalkNode(walk, second);
        }
        if (!WalkNode(walk, first)) {
            return false;
        }
    } else if (!WalkNode(walk, first)) {
        return false;
    }
    // Fetched anew because the walk through the first subtree fetched other records. `second` was
    // copied before the visit, so a change that the visitor makes to this link goes unnoticed.
    if (!walk.Visit(SXRecordGet(*tree.Object, node), node)) {
        return false;
    }
    return WalkNode(walk, second);
}

}  // namespace

// The root may change on insertion, so the caller must keep the updated value. An equal record is
// returned as it is, without being overwritten by the key.
SXTreeResult SXTreeLookup(SXAddress& root, const SXTree& tree, const void* key, bool insert) {
    Search search{tree, key, insert};
    Descend(search, root);
    return {search.Node, search.Inserted};
}

SXAddress SXTreeAddRecord(SXAddress& root, const SXTree& tree, SXAddress address) {
    // The record serves as its own search key, and fetching others for comparison could invalidate
    // a pointer to it.
    const KeyCopy key(tree, address);
    Search search{tree, key.Bytes, true, address};
    Descend(search, root);
    // SXNone means that the record was linked; otherwise the result is the equal record already
    // present, and the given one stays outside the tree.
    return search.Inserted ? SXNone : search.Node;
}

void SXTreeDeleteNode(SXAddress& root, const SXTree& tree, const void* key) {
    // Detaches the record from the tree without freeing its space in the object.
    Delete(tree, key, root);
}

bool SXTreeWalk(SXAddress root, const SXTree& tree, const SXTreeVisitFn& visit, SXAddress start,
                bool ascending) {
    // Held until the walk returns, since Walk keeps a bare pointer to its bytes.
    std::unique_ptr<KeyCopy> startCopy;
    if (start != SXNone) {
        startCopy = std::make_unique<KeyCopy>(tree, start);
    }
    Walk walk{tree, visit, ascending, startCopy ? startCopy->Bytes : nullptr};
    return WalkNode(walk, root);
}

}  // namespace kolvane::swapix
