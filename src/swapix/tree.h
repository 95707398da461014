// AVL trees that live inside the records of one object. The owner keeps the root's address, SXNone
// for an empty tree; a record can sit in several trees, through one link for each.
#pragma once

#include <functional>

#include "swapix/record.h"

namespace kolvane::swapix {

#pragma pack(push, 2)
struct SXTreeLink {
    i16 Balance = 0;  ///< the right subtree's height less the left one's
    SXAddress Left = SXNone;
    SXAddress Right = SXNone;
};
#pragma pack(pop)
static_assert(sizeof(SXTreeLink) == 10);

/// Above 0 when the record is greater than the key, which has the layout of a record. It may use
/// other objects, but not the tree's own.
using SXTreeCompareFn = int (*)(const void* record, const void* key);

struct SXTree {
    SXObject* Object = nullptr;
    SXTreeCompareFn Compare = nullptr;
    u16 LinkOffset = 0;
};

struct SXTreeResult {
    SXAddress Address = SXNone;
    bool Inserted = false;
};

// In all of these, `root` and `key` must not point into the store.

/// The record that equals the key. When there is none and `insert` is set, a copy of the key
/// becomes a new record of the tree.
SXTreeResult SXTreeLookup(SXAddress& root, const SXTree& tree, const void* key, bool insert);

/// Links an existing record. Returns SXNone, or the equal record that was there first.
SXAddress SXTreeAddRecord(SXAddress& root, const SXTree& tree, SXAddress address);

/// Unlinks the record that equals the key; that there is none is a store error.
void SXTreeDeleteNode(SXAddress& root, const SXTree& tree, const void* key);

/// Returns false to stop. It may fetch and change any record but must not reshape the tree;
/// `record` dies at its first fetch.
using SXTreeVisitFn = std::function<bool(const void* record, SXAddress address)>;

/// Visits the records that come after `start`, or all of them. False when the visitor stopped.
bool SXTreeWalk(SXAddress root, const SXTree& tree, const SXTreeVisitFn& visit,
                SXAddress start = SXNone, bool ascending = true);

}  // namespace kolvane::swapix
