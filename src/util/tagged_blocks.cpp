// The registry of tagged blocks is an intrusive, doubly linked list: every block starts with a
// header that links it to its neighbours and names its owner. Allocating and freeing are O(1), and
// the sweep at the end of a call walks the list once. The header keeps the block behind it aligned
// for any type, as the system's own allocation is.
#include "util/tagged_blocks.h"

#include <cstddef>
#include <limits>

#include "platform/platform.h"
#include "util/messages.h"

namespace kolvane::util {

/// The tag of blocks made before the first call.
inline constexpr u32 TagBeforeFirstCall = 0x55AA55AA;
u32 AllocTag = TagBeforeFirstCall;

namespace {

struct alignas(std::max_align_t) BlockHeader {
    BlockHeader* Previous;
    BlockHeader* Next;
    u32 Tag;
};

/// The sentinel of the ring: an empty registry links to itself.
BlockHeader Registry{&Registry, &Registry, 0};

void Unlink(BlockHeader* header) noexcept {
    header->Previous->Next = header->Next;
    header->Next->Previous = header->Previous;
}

BlockHeader* HeaderOf(void* block) {
    return static_cast<BlockHeader*>(block) - 1;
}

}  // namespace

void* UtAlloc(std::size_t size) {
    void* memory = nullptr;
    if (size <= std::numeric_limits<std::size_t>::max() - sizeof(BlockHeader)) {
        memory = platform::Allocate(sizeof(BlockHeader) + size);
    }
    if (memory == nullptr) {
        PrintError(ERR_OUT_OF_MEMORY);
    }
    auto* header = static_cast<BlockHeader*>(memory);
    header->Tag = AllocTag;
    header->Previous = Registry.Previous;
    header->Next = &Registry;
    Registry.Previous->Next = header;
    Registry.Previous = header;
    return header + 1;
}

void UtFree(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    BlockHeader* header = HeaderOf(block);
    Unlink(header);
    platform::Release(header);
}

void SweepTaggedBlocks(u32 tag) noexcept {
    BlockHeader* header = Registry.Next;
    while (header != &Registry) {
        BlockHeader* next = header->Next;
        if (header->Tag == tag) {
            Unlink(header);
            platform::Release(header);
        }
        header = next;
    }
}

}  // namespace kolvane::util
