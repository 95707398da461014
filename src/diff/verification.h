// Verification by rebuilding: the records and corrections of a comparison are applied to a scratch
// file as the applying program would apply them, and the result is compared with the new files.
#pragma once

#include "diff/item_list.h"
#include "diff/patch_list.h"
#include "diff/portion_list.h"

namespace kolvane::diff {

/// True when every byte of the new portions comes out right. Corrections must not be grouped yet.
/// Logs "Verification Passed" or "Verification Failed".
bool TestPatch(FileSetPair& sets, PatchList& records, ItemList& corrections,
               const PortionList& newPortions);

}  // namespace kolvane::diff
