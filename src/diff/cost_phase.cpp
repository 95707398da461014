// Phase 2: the blocks are walked backward once, and each match gets the copy length that makes the
// cost of encoding the rest of the new side smallest.
#include <algorithm>

#include "diff/engine.h"
#include "util/messages.h"
#include "util/progress.h"

namespace kolvane::diff {

namespace {

constexpr u32 NoExtension = 0;

/// The block among the next `blocks` with the smallest cost, the nearest on ties: its distance.
u32 CheapestAhead(BlockMap& map, u32 index, u32 blocks, BlockMatch& chosen) {
    u32 best = 1;
    chosen = LoadBlock(map, index + 1);
    for (u32 j = 2; j <= blocks; ++j) {
        const BlockMatch ahead = LoadBlock(map, index + j);
        if (ahead.Cost < chosen.Cost) {
            best = j;
            chosen = ahead;
        }
    }
    return best;
}

}  // namespace

void ChooseCopies(Engine& engine) {
    util::DebugReport(util::DebugLevel::STEP, "SECOND PHASE FILE COMPARISON");
    const u32 total = engine.Sets[settings::NEW].TotalSize;
    u32 cost = 0;
    u32 extensionLeft = NoExtension;
    // The extension continues the copy of the block that began it over the blocks before, from
    // the bytes that its match reached back.
    BlockMatch origin;
    u32 extended = 0;
    for (u32 index = total == 0 ? 0 : (total - 1) / BlockSize + 1; index-- > 0;) {
        BlockMatch entry = LoadBlock(engine.Map, index);
        if (entry.BackwardLength > MarkBase) {
            entry.Cost = cost;
            extensionLeft = NoExtension;
        } else if (extensionLeft != NoExtension) {
            extended += BlockSize;
            // The block's own match may be another one, found in a later window: the copy must
            // read the bytes that the origin's match reached back over.
            entry.OldOffset = origin.OldOffset - extended;
            entry.ForwardLength = origin.ForwardLength + extended;
            entry.BackwardLength = origin.BackwardLength - extended;
            entry.Cost = cost;
            extensionLeft -= BlockSize;
            if (extensionLeft == 0) {
                util::Progress.ProgressWork = index * BlockSize / 2;
            }
        } else if (entry.ForwardLength == 0) {
            cost += BlockSize;
            entry.Cost = cost;
        } else {
            const u32 length = entry.ForwardLength;
            BlockMatch chosen;
            const u32 distance = CheapestAhead(engine.Map, index, length / BlockSize, chosen);
            u32 copy = BlockSize * distance;
            if (distance == length / BlockSize && chosen.ForwardLength == 0) {
                copy = length;
            }
            entry.Cost += chosen.Cost;
            cost = entry.Cost;
            entry.ForwardLength = copy;
            const u32 reach = RoundDown(entry.BackwardLength, BlockSize);
            if (reach != 0) {
                extensionLeft = reach;
                extended = 0;
                origin = entry;
            }
        }
        StoreBlock(engine.Map, index, entry);
    }
    util::Progress.ProgressWork = total / 2;
    util::DebugReport(util::DebugLevel::STEP, "SECOND PHASE FILE COMPARISON COMPLETE");
}

}  // namespace kolvane::diff
