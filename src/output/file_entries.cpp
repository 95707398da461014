// Add, delete and temporary-file entries: the entries that need no comparison.
//
// The checksums that add and delete entries store leave out the byte ranges that the applying
// program does not compare: each such range is added to the whole file's checksum once more,
// which takes it out again. An add over existing files is skipped only when every file of the
// action equals its counterpart byte for byte, since the checksum is linear and collides easily.
// Every file's bytes must match the size that its item records, or the entry would be corrupt.
#include "output/file_entries.h"

#include "diff/file_set.h"
#include "fileset/byte_handling.h"
#include "fileset/existing.h"
#include "patchfile/entry_writer.h"
#include "patchfile/patch_file.h"
#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::output {

namespace {

using fileset::ActionEntry;
using fileset::FileEntry;
using settings::NEW;
using settings::OLD;
using settings::Side;

constexpr std::string_view AddModule = "BUILD/OUT_ADD";
constexpr std::string_view DeleteModule = "BUILD/OUT_DEL";
constexpr std::string_view TempModule = "BUILD/TEMP";

constexpr std::size_t AddCopyBlock = 4096;
constexpr std::size_t TempCopyBlock = 2048;
constexpr u32 ChecksumPiece = 256;
constexpr std::size_t ComparePiece = 64 * KiB;

/// The path by which the entry knows the file.
FNString PathOf(fileset::ExistingPos file) {
    return settings::Call.LongNamesInPatch ? fileset::ExistingFullPathLong(file)
                                           : fileset::ExistingFullPath(file);
}

/// Adds the range to the checksum again, which takes it out.
void ChecksumExcludeRange(const FNString& path, u32 position, u32 length,
                          util::FileChecksum& checksum) {
    if (length == 0) {
        return;
    }
    util::Stream file = util::FNfopen(path, platform::OpenMode::READ);
    if (!file.IsOpen() || !file.Seek(position)) {
        util::PrintError(util::ERR_CHECKSUM_FILE, {path});
    }
    u8 piece[ChecksumPiece];
    for (u32 done = 0; done < length;) {
        const u32 n = std::min(length - done, ChecksumPiece);
        if (file.Read({piece, n}) != n) {
            util::PrintError(util::ERR_CHECKSUM_FILE, {path});
        }
        util::UpdateChecksum({piece, n}, position + done, checksum);
        done += n;
    }
}

/// Computes the file's checksum afresh, without `ranges`, into its existing entry.
void StoreEntryChecksum(const FileEntry& file, Side side,
                        const std::vector<fileset::ByteHandling>& ranges, std::string_view module) {
    util::Require(
        file.EntryType == fileset::SlotType::FILE_ENTRY && file.Existing != swapix::SXNone, module);
    const FNString path = PathOf(file.Existing);
    const u32 size = fileset::LoadExisting(file.Existing).Size;
    util::FileChecksum checksum = diff::ComputeFileChecksum(path, util::ChecksumMode::EIGHT_BITS);
    for (const fileset::ByteHandling& range : ranges) {
        const u32 position = range.PositionOn(side);
        ChecksumExcludeRange(path, position, fileset::LengthInFile(position, range.Length, size),
                             checksum);
    }
    fileset::StoreChecksum(file.Existing, checksum);
}

enum class AddCheckResult { IDENTICAL, DIFFERENT, ONE_SIDE_EMPTY };

/// The add check stands where a comparison of checksums stood, and fails as that did: a file that
/// cannot be opened or read is one whose checksum cannot be calculated.
bool SameBytes(const FNString& a, const FNString& b) {
    util::Stream first = util::FNfopen(a, platform::OpenMode::READ);
    util::Stream second = util::FNfopen(b, platform::OpenMode::READ);
    if (!first.IsOpen() || !second.IsOpen()) {
        util::PrintError(util::ERR_CHECKSUM_FILE, {first.IsOpen() ? b : a});
    }
    std::vector<u8> x(ComparePiece);
    std::vector<u8> y(ComparePiece);
    for (;;) {
        const std::size_t n = first.Read(x);
        const std::size_t m = second.Read(y);
        if (first.Failed() || second.Failed()) {
            util::PrintError(util::ERR_CHECKSUM_FILE, {first.Failed() ? a : b});
        }
        if (n != m ||
            !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), y.begin())) {
            return false;
        }
        if (n < ComparePiece) {
            return true;
        }
    }
}

/// Whether the new files are already there: every old file equals the new one in its place.
AddCheckResult CompareAddFiles(const ActionEntry& action) {
    const std::vector<FileEntry> oldFiles = fileset::FilesOf(action, OLD);
    const std::vector<FileEntry> newFiles = fileset::FilesOf(action, NEW);
    if (oldFiles.empty() || newFiles.empty()) {
        return AddCheckResult::ONE_SIDE_EMPTY;
    }
    if (oldFiles.size() != newFiles.size()) {
        return AddCheckResult::DIFFERENT;
    }
    for (std::size_t i = 0; i < oldFiles.size(); ++i) {
        if (!SameBytes(PathOf(oldFiles[i].Existing), PathOf(newFiles[i].Existing))) {
            return AddCheckResult::DIFFERENT;
        }
    }
    return AddCheckResult::IDENTICAL;
}

/// Hands exactly `size` bytes of the file to the stream: a file that has changed since it was
/// measured, or cannot be read to its end, ends the call.
void CopyToStream(const FNString& path, u32 size, std::size_t blockSize,
                  patchfile::DataStream& stream) {
    util::Stream file = util::FNfopen(path, platform::OpenMode::READ);
    if (!file.IsOpen()) {
        util::PrintError(util::ERR_OPEN_ORIGINAL, {path});
    }
    std::vector<u8> block(blockSize);
    u64 copied = 0;
    for (;;) {
        const std::size_t n = file.Read(block);
        if (file.Failed() || copied + n > size) {
            util::PrintError(util::ERR_READ_CONTENTS, {path});
        }
        patchfile::WritePatchStream(stream, Bytes(block).first(n));
        copied += n;
        if (n < blockSize) {
            break;
        }
    }
    if (copied != size) {
        util::PrintError(util::ERR_READ_CONTENTS, {path});
    }
}

void RequireActionEntry(const ActionEntry& action, std::string_view module) {
    util::Require(action.EntryType == fileset::SlotType::ACTION_ENTRY, module);
}

/// Writes the entry with the data that `copy` produces, and counts it once.
EntrySizes WriteWithData(patchfile::PatchEntryRecord& entry, u32 inputSize,
                         const std::function<void(patchfile::DataStream&)>& copy) {
    util::Stream& file = patchfile::OpenPatchFile();
    const u32 patchSize = patchfile::WriteEntryWithData(file, entry, copy);
    patchfile::CountPatchEntry(settings::Call.Totals, entry);
    patchfile::FlushPatch(file);
    return {.PatchSize = patchSize, .InputSize = inputSize};
}

}  // namespace

std::optional<EntrySizes> WriteAddPatch(const ActionEntry& action) {
    RequireActionEntry(action, AddModule);
    if (action.AddCheck) {
        switch (CompareAddFiles(action)) {
            case AddCheckResult::IDENTICAL:
                util::LogMessage(util::LOG_CONTENTS_IDENTICAL);
                return std::nullopt;
            case AddCheckResult::DIFFERENT:
                util::LogMessage(util::LOG_CONTENTS_DIFFERENT);
                break;
            case AddCheckResult::ONE_SIDE_EMPTY:
                break;
        }
    }
    util::LogMessage(util::LOG_CREATING_ADD);
    util::LogMessage(util::LOG_WRITING);

    const std::vector<FileEntry> newFiles = fileset::FilesOf(action, NEW);
    // Positions in the entry's data are signed 32-bit numbers.
    fileset::PatchableSideSize(newFiles);
    u32 inputSize = 0;
    for (const FileEntry& file : newFiles) {
        StoreEntryChecksum(file, NEW, fileset::RangesOnSide(file.ByteHandling, NEW), AddModule);
        inputSize += fileset::PatchableSize(file.Existing);
    }
    patchfile::PatchEntryRecord entry = patchfile::BuildPatchEntry(action);
    return WriteWithData(entry, inputSize, [&](patchfile::DataStream& stream) {
        for (const FileEntry& file : newFiles) {
            CopyToStream(PathOf(file.Existing), fileset::PatchableSize(file.Existing), AddCopyBlock,
                         stream);
        }
    });
}

void WriteDeletePatch(const ActionEntry& action) {
    RequireActionEntry(action, DeleteModule);
    for (const FileEntry& file : fileset::FilesOf(action, OLD)) {
        // Only the ignored ranges: a deleted file has nothing to retain.
        settings::ByteHandlingLists ignored;
        ignored.Ignore = file.ByteHandling.Ignore;
        StoreEntryChecksum(file, OLD, fileset::RangesOnSide(ignored, OLD), DeleteModule);
    }
    util::Stream& patch = patchfile::OpenPatchFile();
    const patchfile::PatchEntryRecord entry = patchfile::BuildPatchEntry(action);
    patchfile::WritePatchEntry(patch, entry);
    patchfile::CountPatchEntry(settings::Call.Totals, entry);
    patchfile::FlushPatch(patch);
}

EntrySizes WriteTempFileEntry(const ActionEntry& action) {
    RequireActionEntry(action, TempModule);
    fileset::PatchableSideSize(fileset::FilesOf(action, NEW));
    patchfile::OpenPatchFile();
    patchfile::PatchEntryRecord entry = patchfile::BuildPatchEntry(action);
    const u32 inputSize = static_cast<u32>(patchfile::SideSize(entry.Body, NEW));
    const std::vector<FileEntry> newFiles = fileset::FilesOf(action, NEW);
    const std::vector<patchfile::FileItem> items = entry.Body.FileItems[NEW];
    util::Require(items.size() == newFiles.size(), TempModule);
    return WriteWithData(entry, inputSize, [&](patchfile::DataStream& stream) {
        for (std::size_t i = 0; i < newFiles.size(); ++i) {
            CopyToStream(newFiles[i].SpecName, items[i].Size, TempCopyBlock, stream);
        }
    });
}

}  // namespace kolvane::output
