// Phase 2: the blocks are walked backward once, and each match gets the copy length that makes the
// cost of encoding the rest of the new side smallest.
#include <algorithm>
#include <vector>

#include "diff/engine.h"
#include "util/messages.h"
#include "util/progress.h"

namespace kolvane::diff {

namespace {

constexpr u32 NoExtension = 0;

/// The blocks after the current one that are cheaper than every block before them: the nearest
/// block of the smallest cost within any reach is among them. The nearest is on top.
class CheapestAhead {
public:
    struct Block {
        u32 Index;
        u32 Cost;
        u32 ForwardLength;
    };

    /// Makes `block`, which lies just before all others, the nearest.
    void Push(const Block& block) {
        while (!stack_.empty() && stack_.back().Cost >= block.Cost) {
            stack_.pop_back();
        }
        stack_.push_back(block);
    }

    /// The block of the smallest cost up to `last`, the nearest on ties.
    const Block& Within(u32 last) const {
        // Indices fall toward the top, and costs rise: the deepest block not beyond `last`.
        const auto found = std::partition_point(stack_.begin(), stack_.end(),
                                                [&](const Block& b) { return b.Index > last; });
        util::Require(found != stack_.end(), EngineModule);
        return *found;
    }

private:
    std::vector<Block> stack_;
};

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
    const u32 blocks = total == 0 ? 0 : (total - 1) / BlockSize + 1;
    // The entry after the last block reads as zero, or holds no more than a mark.
    CheapestAhead ahead;
    const BlockMatch spare = LoadBlock(engine.Map, blocks);
    ahead.Push({blocks, spare.Cost, spare.ForwardLength});
    for (u32 index = blocks; index-- > 0;) {
        BlockMatch entry = LoadBlock(engine.Map, index);
        if (entry.BackwardLength > MarkBase) {
            entry.Cost = cost;
            extensionLeft = NoExtension;
        } else if (extensionLeft != NoExtension) {
            extended += BlockSize;
            // The block's own match may be another one, found in a later window. When that match
            // is shorter than the extended copy, the copy would read bytes that were never
            // compared, maybe past its old portion or file: it reads the bytes that the origin's
            // match reached back over instead.
            const u32 copy = origin.ForwardLength + extended;
            if (entry.ForwardLength < copy) {
                entry.OldOffset = origin.OldOffset - extended;
                entry.BackwardLength = origin.BackwardLength - extended;
            }
            entry.ForwardLength = copy;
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
            const CheapestAhead::Block& chosen = ahead.Within(index + length / BlockSize);
            const u32 distance = chosen.Index - index;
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
        ahead.Push({index, entry.Cost, entry.ForwardLength});
    }
    util::Progress.ProgressWork = total / 2;
    util::DebugReport(util::DebugLevel::STEP, "SECOND PHASE FILE COMPARISON COMPLETE");
}

}  // namespace kolvane::diff
