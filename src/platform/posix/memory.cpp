#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/posix/machine.h"

namespace kolvane::platform {
namespace {

std::atomic<int> liveBlocks{0};
constexpr u64 PERCENT = 100;

}  // namespace

void* Allocate(std::size_t size) {
    if (posix::Refused(Operation::ALLOCATE)) {
        return nullptr;
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        posix::SetLastError(posix::ErrorCode::NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    ++liveBlocks;
    return block;
}

void Release(void* block) noexcept {
    if (block != nullptr) {
        --liveBlocks;
        std::free(block);
    }
}

MemoryStatus QueryMemory() {
    const u64 total = Machine.TotalPhysical;
    const u64 available = std::min(Machine.AvailablePhysical, total);
    return {
        .TotalPhysical = total,
        .AvailablePhysical = available,
        .AvailablePageFile = available,
        .LoadPercent = total == 0 ? 0 : static_cast<u32>(PERCENT - available * PERCENT / total)};
}

int LiveBlockCount() {
    return liveBlocks;
}

}  // namespace kolvane::platform
