// The texts of a call that are kept in the store: commands to run, and comments.
#pragma once

#include <vector>

#include "swapix/store.h"

namespace kolvane::settings {

/// A text's offset in the StringPool; valid until the call ends.
using PoolString = u32;
inline constexpr PoolString NoPoolString = swapix::SXNone;

inline constexpr std::size_t MaxPoolStringLength = 32766;

/// Makes the StringPool and the CommentList, empty, in the store of the call that has just begun.
void CreateTextSets();

PoolString AddPoolString(FNStringView text);
/// The empty text for NoPoolString.
FNString GetPoolString(PoolString handle);

/// Appends to the CommentList and announces it in PatchFlags.
void AddComment(FNStringView text);
std::vector<FNString> Comments();

}  // namespace kolvane::settings
