// All files of one side of a comparison as one address space.
//
// File i holds the bytes [FileStarts[i], FileStarts[i] + Files[i].FileSize). Starts never
// decrease, and an empty file shares its start with the next. On the new side every file starts on
// a block boundary, and the bytes between two files belong to none. The set serves one window at a
// time: that of the file that served the last request.
#pragma once

#include <vector>

#include "diff/mapped_file.h"
#include "settings/lists.h"
#include "util/checksum.h"

namespace kolvane::diff {

/// The comparison works in blocks of this many bytes, and every new file starts at one.
inline constexpr u32 BlockSize = 8;

inline constexpr u32 NoFile = 0xFFFFFFFF;

struct FileSet {
    u32 TotalSize = 0;            ///< on the new side, with the gaps that align the files
    std::vector<u32> FileStarts;  ///< an empty file shares its start with the next
    std::vector<MappedFile> Files;
    u32 Current = NoFile;  ///< the file whose window served the last request
};
using FileSetPair = settings::PerSide<FileSet>;

/// Appends a file at TotalSize and returns its checksum. Ends the call when the file cannot be
/// opened, or is not of this size.
util::FileChecksum AddFileToSet(FileSet& set, const FNString& path, u32 size);

/// The bytes of a range inside one file, until the next call for this set; else null. A new view
/// reaches `reach` bytes ahead within the file (MapFileWindow).
const u8* GetFileSetBytes(FileSet& set, u32 offset, u32 length, u32 reach = 0);

/// Whether GetFileSetBytes would serve the range from the view in hand, so that the bytes it gave
/// before stay good.
bool FileSetViewHolds(const FileSet& set, u32 offset, u32 length);

/// The last file whose start is not above the offset.
u32 FileIndexAt(const FileSet& set, u32 offset);

/// Gives back the window in hand.
void UnmapFileSet(FileSet& set) noexcept;

/// Closes the files. FileStarts and TotalSize stay.
void CloseFileSet(FileSet& set) noexcept;

/// Adds a range of one file to its checksum, or takes it out again, as far as it lies in the file.
void ChecksumRange(FileSet& set, u32 fileIndex, u32 position, u32 length,
                   util::FileChecksum& checksum);

/// Reads the whole file; ends the call when it cannot.
util::FileChecksum ComputeFileChecksum(const FNString& path, util::ChecksumMode mode);

}  // namespace kolvane::diff
