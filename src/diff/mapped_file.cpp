/*
 * Opens files and maps one aligned window of each at a time, on request. OpenMappedFile fixes the
 * size and creates the mapping, but no view exists until MapFileWindow is called, which reuses the
 * current view when the range fits and replaces it otherwise. For zero-filled files a bitmap
 * records which chunks are still uncleared, and each is zeroed when a view first covers it.
 * Opening failures come back as none, while a view that cannot be mapped is reported as an error.
 */
#include "diff/mapped_file.h"

#include <algorithm>

#include "util/file_system.h"
#include "util/listing.h"
#include "util/messages.h"
#include "util/path.h"

namespace kolvane::diff {

void ReportMappingFailure() {
    // The error code is read before any message is printed, since later system calls may overwrite
    // it.
    const std::string detail =
        util::Format("MapViewOfFile failed. GetLastError = %i", {platform::LastError()});
    util::PrintWarning(util::WARN_MAPPING_FAILED, {detail});
    util::PrintError(util::ERR_NOT_ENOUGH_MEMORY);
}

void ReportScratchFailure(FNStringView name, u64 bytes, u32 error) {
    if (platform::IsDiskFull(error)) {
        // Whole KB, so that a small file does not seem to need none.
        util::PrintError(util::ERR_DISK_SPACE, {static_cast<u32>((bytes + KiB - 1) / KiB)});
    }
    util::PrintError(util::ERR_SCRATCH_FILE, {name, error});
}

std::optional<util::ScratchFile> MakeScratchFileIn(const FNString& folder) {
    return util::FNcreateTemp(folder, FNString(ScratchPrefix));
}

// No file name is known at this point, so the message shows a pattern, joined to the folder when
// there is one.
void ReportScratchFolderFailure(const std::optional<FNString>& folder, u64 bytes, u32 error) {
    constexpr FNStringView AnyScratchName = u"kmd????.tmp";
    ReportScratchFailure(
        folder ? util::JoinPath(*folder, AnyScratchName) : FNString(AnyScratchName), bytes, error);
}

namespace {

constexpr u32 BitsPerWord = 32;

bool IsPowerOfTwo(u32 value) {
    return value != 0 && (value & (value - 1)) == 0;
}

/// The bitmap of a file of `size` bytes with every chunk still to be cleared.
std::vector<u32> FullBitmap(u32 size) {
    const u32 granularity = MappingGranularity();
    // With 64 KiB chunks, 2,200,000 bytes make 34 chunks and so two words, the last holding 2
    // bits, value 3. The sum is 64-bit because rounding up a size near 4 GiB would wrap in 32.
    const u64 chunks = (u64{size} + granularity - 1) / granularity;
    std::vector<u32> bitmap((chunks + BitsPerWord - 1) / BitsPerWord, ~u32{0});
    const u32 inLastWord = static_cast<u32>(chunks % BitsPerWord);
    // Bits past the last chunk must be 0: no view would ever clear them, and ClearFreshChunks
    // could then never drop the bitmap.
    if (!bitmap.empty() && inLastWord != 0) {
        bitmap.back() = (u32{1} << inLastWord) - 1;
    }
    return bitmap;
}

/// Zeroes the chunks of the view that have not been cleared yet.
void ClearFreshChunks(MappedFile& file) {
    if (file.ZeroBitmap.empty()) {
        return;
    }
    const u32 granularity = MappingGranularity();
    // Shifting equals dividing only because the granularity is a power of two, which
    // OpenMappedFile checks.
    const int shift = std::countr_zero(granularity);
    const u32 first = file.ViewOffset >> shift;
    const u32 last = (file.ViewOffset + file.ViewSize - 1) >> shift;
    for (u32 chunk = first; chunk <= last; ++chunk) {
        u32& word = file.ZeroBitmap[chunk / BitsPerWord];
        const u32 bit = u32{1} << (chunk % BitsPerWord);
        if ((word & bit) == 0) {
            continue;
        }
        // The view begins on a chunk boundary, so chunk `first` is at its start. The minimum
        // shortens the file's last chunk, which may be partial.
        const u32 start = (chunk - first) * granularity;
        std::memset(file.View.get() + start, 0, std::min(granularity, file.ViewSize - start));
        // Once the bit is off, a later view of this chunk keeps what was written there.
        word &= ~bit;
    }
    // An empty bitmap lets later calls return at once.
    if (std::ranges::all_of(file.ZeroBitmap, [](u32 word) { return word == 0; })) {
        file.ZeroBitmap.clear();
        file.ZeroBitmap.shrink_to_fit();
    }
}

}  // namespace

u32 MappingGranularity() {
    // Asked of the system once and kept for the life of the process.
    static const u32 granularity = platform::AllocationGranularity();
    return granularity;
}

std::optional<MappedFile> OpenMappedFile(const FNString& path, u32 size, MapAccess access) {
    // Others may read a file that is only read. A writable one is created when missing and shared
    // with nobody.
    platform::File opened =
        util::FNopen(path, access == MapAccess::READ_ONLY ? platform::OpenMode::READ
                                                          : platform::OpenMode::EXCLUSIVE);
    if (!opened) {
        util::DebugReport(util::DebugLevel::NOTICE, "CreateFile(%s) Failed, GetLastError(%i)",
                          {path, platform::LastError()});
        return std::nullopt;
    }
    return OpenMappedFile(std::move(opened), path, size, access);
}

std::optional<MappedFile> OpenMappedFile(platform::File opened, const FNString& path, u32 size,
                                         MapAccess access) {
    // The masks in MapFileWindow and the shift in ClearFreshChunks give wrong offsets for any
    // other value.
    if (!IsPowerOfTwo(MappingGranularity())) [[unlikely]] {
        util::InternalError("BUILD/FC32WORK");
    }
    MappedFile file;
    file.ReadOnly = access == MapAccess::READ_ONLY;
    file.File = std::move(opened);
    if (size != 0) {
        file.FileSize = size;
    } else {
        const auto actual = platform::SizeOf(file.File);
        // The size must fit the 32-bit FileSize, so larger files are refused before the cast.
        if (!actual || *actual > util::MaxFileSize) {
            util::DebugReport(util::DebugLevel::NOTICE, "CreateFile(%s) Failed, GetLastError(%i)",
                              {path, platform::LastError()});
            return std::nullopt;
        }
        file.FileSize = static_cast<u32>(*actual);
    }
    // The system cannot map a file of no bytes. This counts as success, and MapFileWindow returns
    // null for such a file because it has no mapping.
    if (file.FileSize == 0) {
        return file;
    }
    file.Mapping = platform::CreateMapping(file.File, file.FileSize, !file.ReadOnly);
    if (!file.Mapping) {
        util::DebugReport(util::DebugLevel::NOTICE,
                          "CreateFileMapping(%s) Failed, GetLastError(%i)",
                          {path, platform::LastError()});
        return std::nullopt;
    }
    if (access == MapAccess::ZERO_FILLED) {
        file.ZeroBitmap = FullBitmap(file.FileSize);
    }
    return file;
}

u8* MapFileWindow(MappedFile& file, u32 offset, u32 length, u32 reach) {
    // Summed in 64 bits, so an offset near the 32-bit limit cannot wrap and pass the range checks.
    const u64 end = u64{offset} + length;
    if (file.View && offset >= file.ViewOffset && end <= u64{file.ViewOffset} + file.ViewSize) {
        return file.View.get() + (offset - file.ViewOffset);
    }
    // The old view goes before the range is checked, so even a request that returns null ends
    // earlier pointers.
    UnmapFileWindow(file);
    if (end > file.FileSize || !file.Mapping) {
        return nullptr;
    }
    const u64 granularity = MappingGranularity();
    // A view must start at a multiple of the granularity. At 65,536, offset 70,000 with length 100
    // maps from 65,536 up to 131,072 if the file is that long, and the pointer returned is 4,464
    // bytes into the view.
    const u64 viewOffset = offset & ~(granularity - 1);
    // `reach` can only widen the view and is cut at the file's end, whereas `length` has to fit in
    // full.
    const u64 wanted = std::max(end, u64{offset} + reach);
    const u64 viewEnd =
        std::min<u64>(file.FileSize, (wanted + granularity - 1) & ~(granularity - 1));
    const auto viewSize = static_cast<std::size_t>(std::max<u64>(viewEnd - viewOffset, 1));
    file.View = platform::MapView(file.Mapping, viewOffset, viewSize, !file.ReadOnly);
    if (!file.View) {
        ReportMappingFailure();
    }
    file.ViewOffset = static_cast<u32>(viewOffset);
    file.ViewSize = static_cast<u32>(viewSize);
    // Needs ViewOffset and ViewSize of the new view, and must run before the caller sees the
    // bytes.
    ClearFreshChunks(file);
    return file.View.get() + (offset - file.ViewOffset);
}

void UnmapFileWindow(MappedFile& file) noexcept {
    file.View.reset();
    file.ViewOffset = 0;
    file.ViewSize = 0;
}

// FileSize stays as it was, but with the mapping gone any later window request returns null.
void CloseMappedFile(MappedFile& file) noexcept {
    UnmapFileWindow(file);
    file.Mapping.reset();
    file.File.reset();
    file.ZeroBitmap.clear();
}

}  // namespace kolvane::diff
