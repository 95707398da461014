// Byte ranges that differ from one installation to the next, and that a patch must not rely on.
#pragma once

#include <algorithm>
#include <vector>

#include "settings/lists.h"

namespace kolvane::fileset {

enum class ByteHandlingType : u32 {
    BYTE_HANDLING_IGNORE,  ///< bytes of the old file that do not matter
    BYTE_HANDLING_READ,    ///< bytes of the new file that come from an input file when applying
    BYTE_HANDLING_RETAIN   ///< bytes that are carried from the old file into the new one
};

/// A record of the ByteHandlingSet, unpacked. It may reach past the end of its file.
struct ByteHandling {
    ByteHandlingType Type = ByteHandlingType::BYTE_HANDLING_IGNORE;
    u32 Position = 0;  ///< in the old file; for READ, in the new file
    u32 Length = 0;
    u32 NewPosition = 0;  ///< in the new file; equal to Position unless a RETAIN range moves
    u32 InputPosition = 0;
    FNString InputFile;  ///< READ: a bare file name

    u32 PositionOn(settings::Side side) const {
        return side == settings::OLD ? Position : NewPosition;
    }
};

/// Appends the range to the list of its type, keeping only the name part of InputFile.
void AddByteHandling(settings::ByteHandlingLists& lists, const ByteHandling& range);

/// The ranges of one list, as they were given.
std::vector<ByteHandling> RangesOf(const settings::ListHeader& list);

/// The ranges that count on a side: IGNORE (old) or READ (new), then RETAIN. Where they overlap,
/// all but one lose the shared bytes: a byte that is taken out of a checksum twice is back in.
std::vector<ByteHandling> RangesOnSide(const settings::ByteHandlingLists& lists,
                                       settings::Side side);

/// How many bytes of a range lie inside a file.
constexpr u32 LengthInFile(u32 position, u32 length, u32 fileSize) {
    return position >= fileSize ? 0 : std::min(length, fileSize - position);
}

}  // namespace kolvane::fileset
