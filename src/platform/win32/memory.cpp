/*
 * Serves memory blocks from the process heap and reports the machine's memory status.
 */
#include "platform/win32/system.h"

namespace kolvane::platform {

// A request for 0 bytes takes 1, so null always means failure. The block's content is not cleared.
void* Allocate(std::size_t size) {
    return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}

void Release(void* block) noexcept {
    if (block != nullptr) {
        HeapFree(GetProcessHeap(), 0, block);
    }
}

MemoryStatus QueryMemory() {
    MEMORYSTATUSEX status{};
    // The system rejects the call unless the structure's size is set first.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) {
        return {};
    }
    return {.TotalPhysical = status.ullTotalPhys,
            .AvailablePhysical = status.ullAvailPhys,
            .AvailablePageFile = status.ullAvailPageFile,
            .LoadPercent = status.dwMemoryLoad};
}

}  // namespace kolvane::platform
