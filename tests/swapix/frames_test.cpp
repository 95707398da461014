#include "store_fixture.h"

namespace kolvane::swapix::test {
namespace {

using platform::Operation;

class FramesTest : public StoreTest {
protected:
    FramesTest() {
        LimitMemoryToOneArena();
        platform::Machine.Fails = [this](Operation operation) {
            writes_ += operation == Operation::WRITE;
            reads_ += operation == Operation::READ;
            return false;
        };
    }
    /// Takes every free memory frame, as in use; the last one taken is the first returned.
    std::vector<SXFrame> TakeAllMemory() {
        std::vector<SXFrame> frames;
        while (Store.FreeMemory.Count != 0) {
            frames.push_back(SXFrameAlloc(true));
        }
        return frames;
    }

    int writes_ = 0;
    int reads_ = 0;
};

TEST_F(FramesTest, TheLeastRecentlyReleasedFrameIsEvictedAndReadBack) {
    std::vector<SXFrame> frames = TakeAllMemory();
    for (SXFrame frame : frames) {
        u8* bytes = SXFrameLock(frame);
        std::memset(bytes, static_cast<int>(frame), SXPageSize);
        SXFrameRelease(frame, true);
    }
    const SXFrame oldest = frames.front();
    const SXFrame fresh = SXFrameAlloc(true);  // a swap slot: memory is full
    EXPECT_FALSE(InMemory(fresh));
    EXPECT_TRUE(SXSwapFileExists());
    const int writesBefore = writes_;
    SXFrameLock(fresh);
    EXPECT_FALSE(InMemory(oldest));
    EXPECT_EQ(writes_ - writesBefore, 1);  // the evicted page; the fresh one held nothing to read
    SXFrameRelease(fresh, false);

    const int readsBefore = reads_;
    const u8* back = SXFrameLock(oldest);
    EXPECT_EQ(reads_ - readsBefore, 1);
    EXPECT_EQ(back[0], static_cast<u8>(oldest));
    EXPECT_EQ(back[SXPageSize - 1], static_cast<u8>(oldest));
    const SXFrame slotLeft = Store.FreeSwap.Head;
    EXPECT_EQ(SXFrameAlloc(true), slotLeft);
}

TEST_F(FramesTest, AFrameThatNeverHeldDataIsMovedWithoutATransfer) {
    std::vector<SXFrame> frames = TakeAllMemory();  // in use, never locked
    const SXFrame fresh = SXFrameAlloc(true);
    const int writesBefore = writes_;
    const int readsBefore = reads_;
    SXFrameLock(fresh);
    EXPECT_EQ(writes_, writesBefore);
    EXPECT_EQ(reads_, readsBefore);
    EXPECT_FALSE(InMemory(frames.front()));
}

TEST_F(FramesTest, NothingToEvictWhenEveryMemoryFrameIsLocked) {
    for (SXFrame frame : TakeAllMemory()) {
        SXFrameLock(frame);
    }
    std::string text;
    EXPECT_EQ(StoreErrorOf([&] { SXFrameLock(SXFrameAlloc(true)); }, &text),
              StoreError::NOTHING_SWAPPABLE);
    EXPECT_EQ(text,
              "\nSwapix error esxd0018: Need to swap, but nothing is\n  swappable. Out of memory. "
              "Free more memory and retry.\n");
}

}  // namespace
}  // namespace kolvane::swapix::test
