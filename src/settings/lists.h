// The two sides of a build, and the heads of the record lists that the store keeps.
#pragma once

#include <array>

#include "swapix/store.h"

namespace kolvane::settings {

/// Unscoped, because it indexes a PerSide.
enum Side : u8 { OLD, NEW };
inline constexpr std::array BothSides = {OLD, NEW};

constexpr Side OtherSide(Side side) {
    return side == OLD ? NEW : OLD;
}

template <typename Value>
using PerSide = std::array<Value, BothSides.size()>;

/// No directory id, or no system.
inline constexpr u16 NoIndex = 0xFFFF;

struct ListHeader {
    swapix::SXAddress First = swapix::SXNone;
    swapix::SXAddress Last = swapix::SXNone;

    bool IsEmpty() const { return First == swapix::SXNone; }
};

/// The byte ranges of one file, or of one statement. Copies share the records.
struct ByteHandlingLists {
    ListHeader Ignore;
    ListHeader Read;
    ListHeader Retain;

    bool IsEmpty() const { return Ignore.IsEmpty() && Read.IsEmpty() && Retain.IsEmpty(); }
};
static_assert(sizeof(ByteHandlingLists) == 24);

}  // namespace kolvane::settings
