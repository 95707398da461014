// All files of one side of a comparison as one address space.
#pragma once

#include <vector>

#include "diff/mapped_file.h"
#include "settings/lists.h"
#include "util/checksum.h"

namespace kolvane::diff {

/// The comparison works in blocks of this many bytes, and every new file starts at one.
inline constexpr u32 BlockSize = 8;

struct FileSet {
    u32 TotalSize = 0;            ///< on the new side, with the gaps that align the files
    std::vector<u32> FileStarts;  ///< an empty file shares its start with the next
    std::vector<MappedFile> Files;
};
using FileSetPair = settings::PerSide<FileSet>;

/// Appends a file at TotalSize and returns its checksum. Ends the call when the file cannot be
/// opened, or is not of this size.
util::FileChecksum AddFileToSet(FileSet& set, const FNString& path, u32 size);

/// The bytes of a range inside one file, until the next call for this set; else null.
const u8* GetFileSetBytes(FileSet& set, u32 offset, u32 length);

/// The last file whose start is not above the offset.
u32 FileIndexAt(const FileSet& set, u32 offset);

/// Closes the files. FileStarts and TotalSize stay.
void CloseFileSet(FileSet& set) noexcept;

/// Adds a range of one file to its checksum, or takes it out again, as far as it lies in the file.
void ChecksumRange(FileSet& set, u32 fileIndex, u32 position, u32 length,
                   util::FileChecksum& checksum);

/// Reads the whole file; ends the call when it cannot.
util::FileChecksum ComputeFileChecksum(const FNString& path, util::ChecksumMode mode);

}  // namespace kolvane::diff
