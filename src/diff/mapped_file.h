// A file that is reached through one sliding view.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace kolvane::diff {

/// Closes itself.
struct MappedFile {
    u32 FileSize = 0;
};

enum class MapAccess {
    READ_ONLY,
    WRITABLE,
    ZERO_FILLED  ///< writable, and reads as zeros whatever the file held before
};

/// `size` 0 means the file's own; a writable file grows to `size`. None after a notice to the debug
/// callback.
std::optional<MappedFile> OpenMappedFile(const FNString& path, u32 size, MapAccess access);

/// The byte at `offset`, with `length` bytes in view from there, until the next call for this
/// file. Null when the range passes the file's end.
u8* MapFileWindow(MappedFile& file, u32 offset, u32 length);

}  // namespace kolvane::diff
