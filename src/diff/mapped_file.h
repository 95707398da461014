// A file that is reached through one sliding view.
//
// At most one view of a file is mapped at a time; a request that fits the view in hand is served
// from it, so a caller that walks forward in pieces smaller than the granularity maps each window
// once. A pointer into the view dies at the next request for the same file.
#pragma once

#include <optional>
#include <vector>

#include "platform/platform.h"
#include "util/file_system.h"

namespace kolvane::diff {

/// Closes itself. Members are released in reverse order: the view, the mapping, then the file.
struct MappedFile {
    bool ReadOnly = true;
    u32 FileSize = 0;
    u32 ViewOffset = 0;  ///< a multiple of the granularity
    u32 ViewSize = 0;    ///< 0: no view
    /// One bit per granularity chunk that still has to be cleared before its first use.
    std::vector<u32> ZeroBitmap;
    platform::File File;
    platform::Mapping Mapping;  ///< none for an empty file
    platform::View View;
};

enum class MapAccess {
    READ_ONLY,
    WRITABLE,
    ZERO_FILLED  ///< writable, and reads as zeros whatever the file held before
};

/// `size` 0 means the file's own; a writable file grows to `size`. None after a notice to the debug
/// callback.
std::optional<MappedFile> OpenMappedFile(const FNString& path, u32 size, MapAccess access);
/// The same for a file that is open already, such as a scratch file; `path` names it in notices.
std::optional<MappedFile> OpenMappedFile(platform::File file, const FNString& path, u32 size,
                                         MapAccess access);

/// The comparison's scratch files, the block map and the verification file, are named kmdXXXX.tmp:
/// the stale-file sweep looks for that name.
inline constexpr FNStringView ScratchPrefix = u"kmd";
/// A new scratch file in `folder`; none, with the system's error set, when the folder refuses it.
std::optional<util::ScratchFile> MakeScratchFileIn(const FNString& folder);

/// A scratch file of `bytes` that could not be made or sized, with the system's error: error 35
/// with the KB needed when the volume is full, else error 44 naming the file. Ends the call.
[[noreturn]] void ReportScratchFailure(FNStringView name, u64 bytes, u32 error);
/// The same for a scratch file that `folder` (none: no folder was found) would not take; the
/// error names the files asked for there.
[[noreturn]] void ReportScratchFolderFailure(const std::optional<FNString>& folder, u64 bytes,
                                             u32 error);

/// A view that the system would not map: the address space or memory ran out. Ends the call.
[[noreturn]] void ReportMappingFailure();

/// The byte at `offset`, with `length` bytes in view from there, until the next call for this
/// file. Null when the range passes the file's end. A view that cannot be mapped ends the call.
/// A new view reaches `reach` bytes from `offset` where the file has them, so that a caller
/// walking forward in small steps maps once for many of them.
u8* MapFileWindow(MappedFile& file, u32 offset, u32 length, u32 reach = 0);

/// Gives the view back; the next request maps afresh.
void UnmapFileWindow(MappedFile& file) noexcept;

/// Closes view, mapping and file.
void CloseMappedFile(MappedFile& file) noexcept;

/// The mapping granularity, a power of two.
u32 MappingGranularity();

}  // namespace kolvane::diff
