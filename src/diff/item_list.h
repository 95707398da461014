// Corrections: the bytes in which a copy differs from the new file.
//
// Item i lies at byte 12 i of a store byte object; items are appended in rising order of
// NewOffset and never move. An item that a value group takes stays in place with the taken bit,
// and every replay and walk but WalkItemChain passes over it.
#pragma once

#include <functional>
#include <span>

#include "swapix/object.h"

namespace kolvane::diff {

struct Correction {
    u32 NewOffset = 0;
    /// New less old, little-endian, over the width. While the item is taken: the index of the
    /// next member of its group, NoItem at the end.
    u32 Delta = 0;
    u32 Code = 0;
};
static_assert(sizeof(Correction) == 12);

inline constexpr u32 NoItem = 0xFFFFFFFF;

namespace CorrectionBits {
inline constexpr u32 REACH = 0x0F;  ///< bytes up to and including the last that differs
inline constexpr u32 WIDTH = 0x70;  ///< bytes that the delta spans, 1 to 4
inline constexpr int WIDTH_SHIFT = 4;
inline constexpr u32 TAKEN = 0x80;
}  // namespace CorrectionBits

/// `width` is the bytes that Delta spans, and `reach` those up to the last that differs.
constexpr u32 CorrectionCode(u32 width, u32 reach) {
    return width << CorrectionBits::WIDTH_SHIFT | reach;
}
constexpr u32 CorrectionWidthOf(u32 code) {
    return (code & CorrectionBits::WIDTH) >> CorrectionBits::WIDTH_SHIFT;
}
constexpr u32 CorrectionReachOf(u32 code) {
    return code & CorrectionBits::REACH;
}
constexpr bool IsTaken(const Correction& item) {
    return HasAny(item.Code, CorrectionBits::TAKEN);
}

/// Append-only, in rising order of NewOffset. Starts empty, and gives its pages back when it goes.
struct ItemList {
    ItemList();
    ~ItemList();
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    swapix::SXObject Items;
    u32 LiveCount = 0;  ///< appended and not taken
    u32 NextIndex = 0;  ///< all ever appended
    u32 ReplayCursor = 0;
    /// Set between HoldItemPages and ReleaseItemPages; the span only keeps the page locked.
    swapix::SXSpan Holder;
    bool Held = false;
};

void AppendListItem(ItemList& list, const Correction& item);
/// Forgets every item.
void ClearItemList(ItemList& list);

/// Keeps the page of the last item read or written locked between calls, so that a walk in index
/// order locks each page once instead of once an item. After ReleaseItemPages that page stays
/// locked until the next operation on the list, as after any span; clearing or closing the list
/// releases the hold. Both are safe after a store failure.
void HoldItemPages(ItemList& list);
void ReleaseItemPages(ItemList& list) noexcept;

Correction LoadItem(ItemList& list, u32 index);
/// Asks for the item's bytes ahead of a LoadItem; changes nothing.
void PrefetchItem(const ItemList& list, u32 index);
void StoreItem(ItemList& list, u32 index, const Correction& item);
/// Reads the items from `first` on into `items` with one read, as many as fit and exist; returns
/// how many.
u32 LoadItems(ItemList& list, u32 first, std::span<Correction> items);

/// Returns false to stop.
using ReplayFn = std::function<bool(const Correction& item, bool more)>;
inline constexpr u32 AllItems = 0xFFFFFFFF;

/// Passes live items in index order, from the remembered cursor or from the first. A replay of
/// all items from the first that is not stopped ends with one call with `more` false.
void ReplayListItems(ItemList& list, bool fromCursor, u32 count, const ReplayFn& callback);

using WalkFn = std::function<bool(const Correction& item, u32 index, bool more)>;
/// Passes live items from `start`; with AllItems, an unstopped walk ends with a call with index
/// NoItem and `more` false.
void WalkCorrectionItems(ItemList& list, u32 start, u32 count, const WalkFn& callback);

/// Follows a chain through the items' Delta fields; the next index is read before the callback
/// runs, so the callback may rewrite the item.
void WalkItemChain(ItemList& list, u32 first,
                   const std::function<bool(const Correction& item, u32 index)>& callback);

}  // namespace kolvane::diff
