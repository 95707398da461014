// Groups of repeated values among the corrections of one comparison.
//
// A difference that repeats in a new file is written once with the list of its places: the same
// 32-bit value at four places or more (opcode 16), the same low 16 bits at four places or more
// (15), the same low byte eight times or more (14). The members leave the correction list; what
// remains of each file becomes one opcode-13 record.
#pragma once

#include "diff/item_list.h"
#include "diff/patch_list.h"

namespace kolvane::diff {

/// The three passes, for corrections that span up to four bytes.
void GroupRepeatedValues(ItemList& corrections, PatchList& records, const FileSetPair& sets);

/// One opcode-13 record for every new file that keeps live corrections, in file order.
void CollectByteChangeRuns(ItemList& corrections, PatchList& records, const FileSetPair& sets);

}  // namespace kolvane::diff
