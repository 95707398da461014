#include "store_fixture.h"
#include "swapix/object.h"

namespace kolvane::swapix::test {
namespace {

using PageTableTest = StoreTest;

u32 RunSize(u32 base) {
    return TableEntry(base - RunHeaderEntries);
}

TEST_F(PageTableTest, RunsGrowWithSlack) {
    u32 base = 0;
    SXChainResize(base, 1);
    EXPECT_EQ(base - RunHeaderEntries, 1u);  // the first block's run starts at index 1
    EXPECT_EQ(RunSize(base), 6u);
    u32 large = 0;
    SXChainResize(large, 1000);
    EXPECT_EQ(RunSize(large), 1103u);
    SXChainResize(base, 0);
    SXChainResize(large, 0);
    ASSERT_NE(Store.FreeRunHead, 0u);
    EXPECT_EQ(Store.TableBlockCount, 2u);
    EXPECT_EQ(TableEntry(Store.FreeRunHead), 2 * EntriesPerTableBlock - 1);  // all merged again
}

TEST_F(PageTableTest, NeighbouringRunsMergeInEitherOrder) {
    for (bool lowFirst : {true, false}) {
        u32 low = SXChainAlloc(20);
        u32 high = SXChainAlloc(30);
        const u32 guard = SXChainAlloc(10);  // keeps the pair off the free top run
        ASSERT_EQ(high, low + 20);
        SXChainFree(lowFirst ? low : high);
        SXChainFree(lowFirst ? high : low);
        EXPECT_EQ(Store.FreeRunHead, low);
        EXPECT_EQ(TableEntry(low), 50u);
        SXChainFree(guard);
    }
}

TEST_F(PageTableTest, ObjectPagesKeepTheirFramesWhenTheRunMoves) {
    SXObject first;
    SXObject second;
    SXObjectCreate(first);
    SXObjectCreate(second);
    SXWriteValue(first, 0, u32{11});
    SXWriteValue(second, 0, u32{22});
    for (u32 page = 1; page < 40; ++page) {  // the first run must move past the second
        SXWriteValue(first, page * SXPageSize, page);
    }
    EXPECT_EQ(SXReadValue<u32>(first, 0), 11u);
    EXPECT_EQ(SXReadValue<u32>(second, 0), 22u);
    for (u32 page = 1; page < 40; ++page) {
        EXPECT_EQ(SXReadValue<u32>(first, page * SXPageSize), page);
    }
    SXObjectClose(first);
    SXObjectClose(second);
}

}  // namespace
}  // namespace kolvane::swapix::test
