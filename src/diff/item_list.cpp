/*
 * Stores correction records back to back in a byte object and reads them by index. Single reads
 * and writes and the block read unlock the page afterwards unless a hold is in force, so a hold
 * changes locking, never results. The replay and the two walks fetch one item at a time through
 * LoadItem, and NextIndex bounds all but the chain walk.
 */
#include "diff/item_list.h"

#include <algorithm>

namespace kolvane::diff {

namespace {

constexpr u32 ItemBytes = sizeof(Correction);

// Item 5 lies at byte 60. The product is formed in 32 bits, which holds for indexes up to
// 357,913,941.
swapix::SXAddress AddressOf(u32 index) {
    return index * ItemBytes;
}

}  // namespace

ItemList::ItemList() {
    swapix::SXObjectCreate(Items);
}

ItemList::~ItemList() {
    // The span refers to Items, so it is closed before the object is.
    ReleaseItemPages(*this);
    swapix::SXObjectClose(Items);
}

void AppendListItem(ItemList& list, const Correction& item) {
    // The counters move only after the write returns, so a write that throws leaves the list as it
    // was.
    StoreItem(list, list.NextIndex, item);
    ++list.NextIndex;
    ++list.LiveCount;
}

void ClearItemList(ItemList& list) {
    ReleaseItemPages(list);
    swapix::SXObjectClear(list.Items);
    list.LiveCount = 0;
    list.NextIndex = 0;
    list.ReplayCursor = 0;
}

void HoldItemPages(ItemList& list) {
    if (!list.Held) {
        swapix::SXSpanOpen(list.Holder, list.Items, {});
        list.Held = true;
    }
}

void ReleaseItemPages(ItemList& list) noexcept {
    if (list.Held) {
        swapix::SXSpanClose(list.Holder);
        list.Held = false;
    }
}

Correction LoadItem(ItemList& list, u32 index) {
    Correction item = swapix::SXReadValue<Correction>(list.Items, AddressOf(index));
    if (!list.Held) {
        swapix::SXPageUnlock(list.Items);
    }
    return item;
}

void PrefetchItem(const ItemList& list, u32 index) {
    swapix::SXPrefetch(list.Items, AddressOf(index));
}

void StoreItem(ItemList& list, u32 index, const Correction& item) {
    swapix::SXWriteValue(list.Items, AddressOf(index), item);
    if (!list.Held) {
        swapix::SXPageUnlock(list.Items);
    }
}

u32 LoadItems(ItemList& list, u32 first, std::span<Correction> items) {
    if (first >= list.NextIndex) {
        return 0;
    }
    // With 10 items, `first` 7 and room for 8, this gives 3. The check above keeps the subtraction
    // from wrapping.
    const auto count = static_cast<u32>(std::min<u64>(items.size(), list.NextIndex - first));
    swapix::SXRead(list.Items, items.data(), AddressOf(first), count * ItemBytes);
    if (!list.Held) {
        swapix::SXPageUnlock(list.Items);
    }
    return count;
}

void ReplayListItems(ItemList& list, bool fromCursor, u32 count, const ReplayFn& callback) {
    if (!fromCursor) {
        list.ReplayCursor = 0;
    }
    const bool all = count == AllItems;
    const bool fromFirst = list.ReplayCursor == 0;
    // When resuming in the middle, LiveCount can exceed what is left, and NextIndex then ends the
    // loop.
    u32 left = all ? list.LiveCount : count;
    while (left != 0 && list.ReplayCursor < list.NextIndex) {
        const Correction item = LoadItem(list, list.ReplayCursor);
        if (IsTaken(item)) {
            ++list.ReplayCursor;
            continue;
        }
        // A stop leaves the cursor on this item, so a replay from the cursor passes it again.
        if (!callback(item, true)) {
            return;
        }
        ++list.ReplayCursor;
        --left;
    }
    // An empty list gets this closing call too, since nothing was left to pass from the start.
    if (all && fromFirst && left == 0) {
        callback({}, false);
    }
}

void WalkCorrectionItems(ItemList& list, u32 start, u32 count, const WalkFn& callback) {
    u32 left = count;
    for (u32 index = start; index < list.NextIndex; ++index) {
        // Tested before the load, so a count of 0 passes nothing.
        if (count != AllItems && left == 0) {
            return;
        }
        const Correction item = LoadItem(list, index);
        if (IsTaken(item)) {
            continue;
        }
        if (!callback(item, index, true)) {
            return;
        }
        if (count != AllItems) {
            --left;
        }
    }
    if (count == AllItems) {
        callback({}, NoItem, false);
    }
}

void WalkItemChain(ItemList& list, u32 first,
                   const std::function<bool(const Correction& item, u32 index)>& callback) {
    for (u32 index = first; index != NoItem;) {
        const Correction item = LoadItem(list, index);
        const u32 next = item.Delta;
        if (!callback(item, index)) {
            return;
        }
        index = next;
    }
}

}  // namespace kolvane::diff
