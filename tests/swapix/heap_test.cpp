#include "swapix/heap.h"
#include "store_fixture.h"
#include "swapix/object.h"

namespace kolvane::swapix::test {
namespace {

constexpr u32 BuildHeapBytes = 31232;

class LargeBlockTest : public StoreTest {
protected:
    ~LargeBlockTest() override { SXLargeFree(List); }
    SXFrameList List;
};

TEST_F(LargeBlockTest, RunsAreContiguousLockedFrames) {
    EXPECT_GE(SXLargeProbe(65536), 65536u);
    u8* block = SXLargeAlloc(List, 65536);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(List.Count, 16);
    for (u32 i = 0; i < List.Count; ++i) {
        EXPECT_EQ(FrameAddress(List.Frames[i]), block + i * SXPageSize);
        EXPECT_TRUE(HasAny(Desc(List.Frames[i]).State, FrameBit::LOCKED));
    }
    std::memset(block, 0x77, 65536);
    SXFrameList small;
    ASSERT_NE(SXLargeAlloc(small, BuildHeapBytes), nullptr);
    EXPECT_EQ(small.Count, 8);
    SXLargeFree(small);
}

TEST_F(LargeBlockTest, FramesInUseMoveOutOfTheRun) {
    LimitMemoryToOneArena();
    SXObject object;
    SXObjectCreate(object);
    std::vector<u8> bytes(110 * SXPageSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<u8>(i * 31 / 7);
    }
    SXWrite(object, bytes.data(), 0, static_cast<u32>(bytes.size()));
    u8* block = SXLargeAlloc(List, 65536);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0, 65536);
    std::vector<u8> back(bytes.size());
    SXRead(object, back.data(), 0, static_cast<u32>(back.size()));
    EXPECT_EQ(back, bytes);
    SXObjectClose(object);
}

class HeapTest : public StoreTest {
protected:
    HeapTest() {
        u8* segment = SXLargeAlloc(Frames, BuildHeapBytes);
        Heap.MaximumTotal = 65536;
        Heap.GrowthStep = 4096;
        Heap.Flags = HeapFlag::GROWS | HeapFlag::SHRINKS | HeapFlag::FREE_LISTS;
        SXHeapAddSegment(Heap, segment, BuildHeapBytes);
    }
    static u8* BlockOf(void* memory) { return static_cast<u8*>(memory) - 8; }
    static u8* NextSame(u8* block) { return LoadLittle<u8*>(block + 16); }

    SXHeap Heap;
    SXFrameList Frames;
};

TEST_F(HeapTest, BlocksSplitAndMerge) {
    const u32 usable = BuildHeapBytes - 16;
    void* first = SXHeapAlloc(Heap, 4096);
    void* second = SXHeapAlloc(Heap, 4096);
    EXPECT_EQ(static_cast<u8*>(second) - static_cast<u8*>(first), 4112);
    SXHeapFree(Heap, first);
    SXHeapFree(Heap, second);
    // The two merged with the rest: the whole segment is one block again.
    EXPECT_EQ(SXHeapAlloc(Heap, usable - 8), first);
    EXPECT_EQ(Heap.Total, BuildHeapBytes);
}

TEST_F(HeapTest, FreedBlocksOfOneSizeShareAClass) {
    std::array<void*, 5> blocks;
    for (void*& block : blocks) {
        block = SXHeapAlloc(Heap, 100);
    }
    SXHeapFree(Heap, blocks[1]);
    SXHeapFree(Heap, blocks[3]);
    EXPECT_EQ(Heap.FreeClasses, BlockOf(blocks[1]));
    EXPECT_EQ(NextSame(Heap.FreeClasses), BlockOf(blocks[3]));
    for (void* block : {blocks[0], blocks[2], blocks[4]}) {
        SXHeapFree(Heap, block);
    }
    // Everything merged back into one block of the whole segment.
    EXPECT_NE(SXHeapAlloc(Heap, BuildHeapBytes - 16 - 8), nullptr);
}

TEST_F(HeapTest, ExtraSegmentsComeAndGoWithinTheLimit) {
    void* primary = SXHeapAlloc(Heap, 30000);
    void* extra = SXHeapAlloc(Heap, 20000);
    ASSERT_NE(extra, nullptr);
    EXPECT_NE(Heap.Segments.Kind, SegmentKind::NONE);
    EXPECT_GT(Heap.Total, BuildHeapBytes);
    SXHeapFree(Heap, extra);
    EXPECT_EQ(Heap.Segments.Kind, SegmentKind::NONE);
    EXPECT_EQ(Heap.Total, BuildHeapBytes);
    std::string text;
    EXPECT_EQ(StoreErrorOf([&] { SXHeapAlloc(Heap, 40000); }, &text), StoreError::HEAP_EXHAUSTED);
    EXPECT_EQ(text, "\nSwapix error esxd0015: Error encountered in Swapix memory management.");
    (void)primary;
}

}  // namespace
}  // namespace kolvane::swapix::test
