// Records: pieces of a record object that never cross a page and are never freed.
//
// A pointer to a record dies at the next fetch or allocation on the same object, and a change must
// be announced before that. The typed functions at the end keep both rules for you: they copy the
// record, or lend it to a function, which must not touch the same object.
#pragma once

#include "swapix/object.h"

namespace kolvane::swapix {

/// The new record counts as changed.
void* SXRecordAlloc(SXObject& object, u16 length, SXAddress& address);
void* SXRecordGet(SXObject& object, SXAddress address);
/// Announces a change to the record that was last fetched.
void SXRecordSetDirty(SXObject& object);

/// The address of a record by its number, counted from 1.
SXAddress SXIndexGet(SXObject& object, u32 number);

template <typename Record>
SXAddress SXAppend(SXObject& object, const Record& record, u16 length = sizeof(Record)) {
    static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) <= sizeof(u32));
    SXAddress address = SXNone;
    std::memcpy(SXRecordAlloc(object, length, address), &record, length);
    return address;
}

/// For records that are stored whole.
template <typename Record>
Record SXLoad(SXObject& object, SXAddress address) {
    return *static_cast<const Record*>(SXRecordGet(object, address));
}

/// Returns what `read(const Record&)` returns, by value.
template <typename Record, typename Read>
auto SXInspect(SXObject& object, SXAddress address, Read&& read) {
    return read(*static_cast<const Record*>(SXRecordGet(object, address)));
}

/// Lets `change(Record&)` change the record in place.
template <typename Record, typename Change>
void SXChange(SXObject& object, SXAddress address, Change&& change) {
    change(*static_cast<Record*>(SXRecordGet(object, address)));
    SXRecordSetDirty(object);
}

}  // namespace kolvane::swapix
