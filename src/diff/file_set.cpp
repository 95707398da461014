#include "diff/file_set.h"

#include <algorithm>
#include <memory>

#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::diff {

namespace {

constexpr u32 LoadPiece = MiB;
constexpr u32 ChecksumPiece = 4096;
constexpr u32 RangePiece = 256;

/// Folds the first `size` bytes of the open file into a fresh checksum.
util::FileChecksum ReadChecksum(const platform::File& file, const FNString& path, u32 size) {
    util::FileChecksum checksum;
    const auto buffer = std::make_unique_for_overwrite<u8[]>(std::min(size, LoadPiece));
    if (!platform::Seek(file, 0)) {
        util::PrintError(util::ERR_READ_CONTENTS, {path});
    }
    for (u32 done = 0; done < size;) {
        const u32 want = std::min(size - done, LoadPiece);
        const auto got = platform::Read(file, {buffer.get(), want});
        if (!got || *got == 0) {
            util::PrintError(util::ERR_READ_CONTENTS, {path});
        }
        util::AppendToChecksum(checksum, {buffer.get(), *got});
        done += static_cast<u32>(*got);
    }
    return checksum;
}

}  // namespace

util::FileChecksum AddFileToSet(FileSet& set, const FNString& path, u32 size) {
    UnmapFileSet(set);
    auto opened = OpenMappedFile(path, 0, MapAccess::READ_ONLY);
    if (!opened) {
        util::PrintError(util::ERR_OPEN_CONTENTS, {path});
    }
    MappedFile& file = set.Files.emplace_back(std::move(*opened));
    set.FileStarts.push_back(set.TotalSize);
    set.TotalSize += size;
    // The bytes are read by plain reads; the mapping is made afresh for exactly `size` bytes.
    file.Mapping.reset();
    const util::FileChecksum checksum = ReadChecksum(file.File, path, size);
    file.FileSize = size;
    if (size != 0) {
        file.Mapping = platform::CreateMapping(file.File, size, false);
        if (!file.Mapping) {
            util::PrintError(util::ERR_OPEN_CONTENTS, {path});
        }
    }
    return checksum;
}

u32 FileIndexAt(const FileSet& set, u32 offset) {
    const auto after = std::ranges::upper_bound(set.FileStarts, offset);
    return after == set.FileStarts.begin() ? 0
                                           : static_cast<u32>(after - set.FileStarts.begin() - 1);
}

const u8* GetFileSetBytes(FileSet& set, u32 offset, u32 length, u32 reach) {
    if (set.Files.empty()) {
        return nullptr;
    }
    if (set.Current != NoFile) {
        const u32 start = set.FileStarts[set.Current];
        MappedFile& file = set.Files[set.Current];
        if (offset >= start && offset - start < file.FileSize &&
            u64{offset - start} + length <= file.FileSize) {
            return MapFileWindow(file, offset - start, length, reach);
        }
        UnmapFileWindow(file);
        set.Current = NoFile;
    }
    const u32 index = FileIndexAt(set, offset);
    const u32 start = set.FileStarts[index];
    MappedFile& file = set.Files[index];
    if (offset < start || u64{offset - start} + length > file.FileSize) {
        return nullptr;
    }
    const u8* bytes = MapFileWindow(file, offset - start, length, reach);
    if (bytes != nullptr) {
        set.Current = index;
    }
    return bytes;
}

bool FileSetViewHolds(const FileSet& set, u32 offset, u32 length) {
    if (set.Current == NoFile) {
        return false;
    }
    const u32 start = set.FileStarts[set.Current];
    const MappedFile& file = set.Files[set.Current];
    return file.View && offset >= start && offset - start >= file.ViewOffset &&
           u64{offset - start} + length <= u64{file.ViewOffset} + file.ViewSize;
}

void UnmapFileSet(FileSet& set) noexcept {
    if (set.Current != NoFile && set.Current < set.Files.size()) {
        UnmapFileWindow(set.Files[set.Current]);
    }
    set.Current = NoFile;
}

void CloseFileSet(FileSet& set) noexcept {
    for (MappedFile& file : set.Files) {
        CloseMappedFile(file);
    }
    set.Files.clear();
    set.Current = NoFile;
}

void ChecksumRange(FileSet& set, u32 fileIndex, u32 position, u32 length,
                   util::FileChecksum& checksum) {
    const u32 fileSize = set.Files[fileIndex].FileSize;
    if (position >= fileSize) {
        return;
    }
    length = std::min(length, fileSize - position);
    const u32 start = set.FileStarts[fileIndex];
    for (u32 done = 0; done < length;) {
        const u32 piece = std::min(length - done, RangePiece);
        const u8* bytes = GetFileSetBytes(set, start + position + done, piece);
        util::Require(bytes != nullptr, "BUILD/FCOMP32");
        util::UpdateChecksum({bytes, piece}, position + done, checksum);
        done += piece;
    }
}

util::FileChecksum ComputeFileChecksum(const FNString& path, util::ChecksumMode mode) {
    util::Stream stream = util::FNfopen(path, platform::OpenMode::READ);
    if (!stream.IsOpen()) {
        util::PrintError(util::ERR_CHECKSUM_FILE, {path});
    }
    util::FileChecksum checksum;
    u8 buffer[ChecksumPiece];
    for (;;) {
        const std::size_t got = stream.Read(buffer);
        if (got == 0) {
            break;
        }
        util::AppendToChecksum(checksum, {buffer, got}, mode);
    }
    // A read that fails ends the loop as the end of the file would, with a checksum of part of it.
    if (stream.Failed()) {
        util::PrintError(util::ERR_CHECKSUM_FILE, {path});
    }
    stream.Close();
    return checksum;
}

}  // namespace kolvane::diff
