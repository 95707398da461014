/*
 * Maps files into memory in two steps: CreateMapping makes a mapping object from an open File, and
 * MapView makes part of it visible as a View. Each result owns its system object and releases it
 * through its closer, and a View's closer also carries the size of the view.
 */
#include "platform/win32/system.h"

namespace kolvane::platform {

void MappingCloser::operator()(void* handle) const noexcept {
    CloseHandle(handle);
}

void ViewCloser::operator()(u8* base) const noexcept {
    UnmapViewOfFile(base);
}

// Offsets given to MapView must be multiples of this: with 65536, an offset of 131072 works and
// 4096 fails.
u32 AllocationGranularity() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

Mapping CreateMapping(const File& file, u64 size, bool writable) {
    // To the system a size of 0 means the file's current length; here it is refused instead.
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return {};
    }
    if (!writable) {
        // The system would map a short read-only file and fault past its end.
        const std::optional<u64> length = SizeOf(file);
        if (!length || *length < size) {
            SetLastError(ERROR_FILE_INVALID);
            return {};
        }
    }
    // A writable mapping larger than the file makes the file grow to that size. Failure gives
    // null, which is already an empty Mapping.
    const HANDLE mapping = CreateFileMappingW(win32::AsHandle(file.get()), nullptr,
                                              writable ? PAGE_READWRITE : PAGE_READONLY,
                                              HighHalf(size), LowHalf(size), nullptr);
    return Mapping(mapping);
}

View MapView(const Mapping& mapping, u64 offset, std::size_t size, bool writable) {
    void* base = MapViewOfFile(win32::AsHandle(mapping.get()),
                               writable ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ,
                               HighHalf(offset), LowHalf(offset), size);
    // Size 0 maps from the offset to the end of the mapping. The real extent is then asked for and
    // comes in whole pages: 5000 bytes give 8192 with pages of 4096.
    if (base != nullptr && size == 0) {
        MEMORY_BASIC_INFORMATION region{};
        VirtualQuery(base, &region, sizeof region);
        size = region.RegionSize;
    }
    return View(static_cast<u8*>(base), ViewCloser{size});
}

}  // namespace kolvane::platform
