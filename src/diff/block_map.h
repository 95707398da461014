// The block map: a scratch file that holds the best match for every block of the new side.
//
// Entry i describes the new bytes 8i to 8i + 7. The file starts as zeros and has one spare entry
// after the last block, so that a look one entry past the end reads zeros. Entries are copied in
// and out by index; the map keeps a window of the file in view and moves it as the index asks.
#pragma once

#include "diff/file_set.h"
#include "util/file_system.h"

namespace kolvane::diff {

struct BlockMatch {
    u32 OldOffset = 0;
    /// Phase 1: bytes matched from the block on; phase 2: the copy length chosen; the first block
    /// of a marked stretch: 8 times its blocks.
    u32 ForwardLength = 0;
    /// Bytes matched before the block, or a mark.
    u32 BackwardLength = 0;
    u32 Cost = 0;
};
static_assert(sizeof(BlockMatch) == 16);

enum class BlockMark : u32 { READ = 1, RETAIN = 2, FIRST_OF_FILE = 4 };

/// Backward lengths from here up are marks; the low bits are BlockMark bits.
inline constexpr u32 MarkBase = 0xFFFFFF00;

constexpr bool IsMark(u32 backwardLength) {
    return backwardLength >= MarkBase;
}

struct BlockMap {
    util::ScratchFile Scratch;
    platform::Mapping Mapping;
    platform::View View;
    u32 EntryCount = 0;
    u32 ViewFirst = 0;  ///< the first entry in view
    u32 ViewCount = 0;  ///< 0: no view
};

/// A map of zeros for a new side of this aligned size, in a scratch file. It is valid until
/// FileCompareCleanup or the next OpenBlockMap. A map that cannot be made ends the call: error 35
/// without the disk space, else error 44.
BlockMap& OpenBlockMap(u32 newSize);
/// The comparison is done with the map; deletes its file.
void FileCompareCleanup() noexcept;

/// The number of entries for a new side of this aligned size: one per block and one spare.
constexpr u32 BlockMapEntries(u32 newSize) {
    return static_cast<u32>((u64{newSize} + 15) / 8);
}

BlockMatch LoadBlock(BlockMap& map, u32 index);
void StoreBlock(BlockMap& map, u32 index, const BlockMatch& entry);

void MarkFirstBlock(BlockMap& map, u32 newOffset);
/// Marks the blocks that a READ or RETAIN range of the new side touches; `length` is not 0.
void MarkRange(BlockMap& map, BlockMark mark, u32 newOffset, u32 length, u32 oldOffset);

}  // namespace kolvane::diff
