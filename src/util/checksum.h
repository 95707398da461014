// The 10-byte file checksum: two registers that rotate with every byte.
//
// It is linear. Pieces can be added in any order, and a piece added twice cancels out. It also
// collides easily, so equal checksums never prove that two files are equal.
#pragma once

#include "platform/basics.h"

namespace kolvane::util {

#pragma pack(push, 1)
struct FileChecksum {
    u8 Phase31 = 0;  ///< the file's length modulo 31
    u8 Phase30 = 0;  ///< and modulo 30
    u32 Reg31 = 0;
    u32 Reg30 = 0;
    bool operator==(const FileChecksum&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(FileChecksum) == 10);

/// The bits by which the registers turn per byte. Only old imported patches use ONE_BIT.
enum class ChecksumMode : u8 { ONE_BIT = 1, EIGHT_BITS = 8 };

/// Extends the checksum of a file's beginning by the bytes that follow.
void AppendToChecksum(FileChecksum& checksum, Bytes piece,
                      ChecksumMode mode = ChecksumMode::EIGHT_BITS);

/// Adds, or takes out again, the piece at `position` of the file. The phases stay.
void UpdateChecksum(Bytes piece, u32 position, FileChecksum& checksum);

}  // namespace kolvane::util
