// The change stream of a modify entry: the operations from which the applying program rebuilds
// every new file of the entry out of its old files.
//
// The stream opens group 0 and defines the copy groups; then for every new file (its own group
// from file 1 on) come its positioned operations in order of position, its literal bytes, and
// its correction operations (opcode 13, then 14, 15, 16); CHG_END closes it. A group's current
// position starts at 0 and moves with the positioned operations only; an operation that does not
// start there carries the distance to its position. The literal bytes, which carry no count,
// are the bytes of the file that no positioned operation covers, in order.
#pragma once

#include <functional>

#include "diff/item_list.h"
#include "diff/patch_list.h"

namespace kolvane::diff {

/// Receives the stream in pieces.
using StreamSink = std::function<void(Bytes piece)>;

/// Writes the stream of a comparison whose records and corrections are complete, corrections
/// grouped. `oldFileCount` decides whether copies name their old file.
void WriteChangeStream(const StreamSink& sink, FileSetPair& sets, PatchList& records,
                       ItemList& corrections, u32 oldFileCount, u32 newFileCount);

}  // namespace kolvane::diff
