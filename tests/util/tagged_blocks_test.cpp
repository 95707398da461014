#include "util/tagged_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/posix/simulation.h"
#include "util/messages.h"

namespace kolvane::util {
namespace {

class TaggedBlocks : public ::testing::Test {
protected:
    ~TaggedBlocks() override {
        platform::Machine = {};
        AllocTag = savedTag_;
    }

private:
    u32 savedTag_ = AllocTag;
};

TEST_F(TaggedBlocks, SweepFreesOnlyTheBlocksOfItsTag) {
    const int before = platform::LiveBlockCount();
    AllocTag = 0x1111;
    void* first = UtAlloc(10);
    void* freedEarly = UtAlloc(0);
    AllocTag = 0x2222;
    void* other = UtAlloc(100);
    AllocTag = 0x1111;
    void* last = UtAlloc(1000);
    UtFree(freedEarly);
    EXPECT_EQ(platform::LiveBlockCount(), before + 3);

    SweepTaggedBlocks(0x1111);
    EXPECT_EQ(platform::LiveBlockCount(), before + 1);
    static_cast<u8*>(other)[99] = 1;  // still ours: the sanitizer would object otherwise
    SweepTaggedBlocks(0x1111);
    EXPECT_EQ(platform::LiveBlockCount(), before + 1);
    UtFree(other);
    UtFree(nullptr);
    EXPECT_EQ(platform::LiveBlockCount(), before);
    (void)first;
    (void)last;
}

TEST_F(TaggedBlocks, BlocksAreAlignedForAnyType) {
    for (std::size_t size : {1, 3, 16, 17}) {
        void* block = UtAlloc(size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0U);
        UtFree(block);
    }
}

TEST_F(TaggedBlocks, NoMemoryEndsTheCallWithUtilityError6) {
    Messages = {};
    platform::Machine.Fails = [](platform::Operation operation) {
        return operation == platform::Operation::ALLOCATE;
    };
    const int before = platform::LiveBlockCount();
    try {
        UtAlloc(64);
        ADD_FAILURE() << "UtAlloc returned without memory";
    } catch (const FatalExit& exit) {
        EXPECT_EQ(exit.ErrorNumber, 106);
    }
    platform::Machine = {};
    EXPECT_EQ(platform::LiveBlockCount(), before);
}

TEST_F(TaggedBlocks, TaggedBufferGivesItsBlockBack) {
    const int before = platform::LiveBlockCount();
    {
        TaggedBuffer buffer(32);
        EXPECT_EQ(buffer.Span().size(), 32U);
        EXPECT_EQ(platform::LiveBlockCount(), before + 1);
    }
    EXPECT_EQ(platform::LiveBlockCount(), before);
}

}  // namespace
}  // namespace kolvane::util
