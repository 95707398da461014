// Raw memory that belongs to a call. Each block carries its owner's tag and stands in a registry,
// so that the end of the call can free whatever is left.
#pragma once

#include <memory>

#include "platform/basics.h"

namespace kolvane::util {

/// The tag of new blocks: the handle of the build whose call began last.
extern u32 AllocTag;

/// Ends the call when there is no memory. The block is not cleared.
void* UtAlloc(std::size_t size);
void UtFree(void* block) noexcept;
void SweepTaggedBlocks(u32 tag) noexcept;

/// A tagged block for a local working buffer.
class TaggedBuffer {
public:
    explicit TaggedBuffer(std::size_t size) : bytes_(static_cast<u8*>(UtAlloc(size)), size) {}
    ~TaggedBuffer() { UtFree(bytes_.data()); }
    TaggedBuffer(const TaggedBuffer&) = delete;
    TaggedBuffer& operator=(const TaggedBuffer&) = delete;

    MutableBytes Span() const { return bytes_; }

private:
    MutableBytes bytes_;
};

}  // namespace kolvane::util
