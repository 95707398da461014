// The block map: a scratch file that holds the best match for every block of the new side.
#pragma once

#include "diff/mapped_file.h"

namespace kolvane::diff {

struct BlockMap {};

/// A map of zeros for a new side of this aligned size, in a scratch file. It is valid until
/// FileCompareCleanup or the next OpenBlockMap. Without the disk space the call ends.
BlockMap& OpenBlockMap(u32 newSize);
/// The comparison is done with the map.
void FileCompareCleanup() noexcept;

enum class BlockMark : u32 { READ = 1, RETAIN = 2, FIRST_OF_FILE = 4 };

void MarkFirstBlock(BlockMap& map, u32 newOffset);
/// Marks the blocks that a READ or RETAIN range of the new side touches; `length` is not 0.
void MarkRange(BlockMap& map, BlockMark mark, u32 newOffset, u32 length, u32 oldOffset);

}  // namespace kolvane::diff
