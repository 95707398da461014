#include <numeric>

#include "store_fixture.h"
#include "swapix/object.h"

namespace kolvane::swapix::test {
namespace {

using ObjectTest = StoreTest;

std::vector<u8> Pattern(std::size_t size, u8 seed) {
    std::vector<u8> bytes(size);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

TEST_F(ObjectTest, WriteAcrossPagesAndReadBack) {
    SXObject object;
    SXObjectCreate(object);
    const std::vector<u8> bytes = Pattern(10, 1);
    SXWrite(object, bytes.data(), 4090, 10);
    EXPECT_EQ(object.Size, 4100u);
    EXPECT_EQ(object.PageCount, 2u);
    EXPECT_EQ(std::memcmp(SXPageGet(object, 0) + 4090, bytes.data(), 6), 0);
    EXPECT_EQ(std::memcmp(SXPageGet(object, 4096), bytes.data() + 6, 4), 0);
    std::vector<u8> back(10);
    SXRead(object, back.data(), 4090, 10);
    EXPECT_EQ(back, bytes);
    SXObjectClose(object);
}

TEST_F(ObjectTest, PageGetGrowsTheRunAndClearReusesIt) {
    SXObject object;
    SXObjectCreate(object);
    SXPageGet(object, 5 * SXPageSize)[0] = 7;
    EXPECT_EQ(object.PageCount, 6u);
    for (u32 page = 0; page < 6; ++page) {
        EXPECT_NE(TableEntry(object.RunBase + page), 0u);
    }
    SXObjectClear(object);
    EXPECT_EQ(object.Size, 0u);
    EXPECT_EQ(object.PageCount, 0u);
    const u32 value = 0xA5A5A5A5;
    SXWriteValue(object, 0, value);
    EXPECT_EQ(SXReadValue<u32>(object, 0), value);
    SXObjectClose(object);
}

class SpanTest : public StoreTest {
protected:
    SpanTest() {
        SXObjectCreate(Object);
        Bytes = Pattern(9000, 3);
        SXWrite(Object, Bytes.data(), 0, 9000);
        SXSpanOpen(Span, Object, Buffer);
    }
    ~SpanTest() override {
        SXSpanClose(Span);
        SXObjectClose(Object);
    }
    bool Matches(MutableBytes got, u32 address) const {
        return std::equal(got.begin(), got.end(), Bytes.begin() + address);
    }

    SXObject Object;
    std::vector<u8> Bytes;
    std::array<u8, 1024> Buffer{};
    SXSpan Span;
};

TEST_F(SpanTest, RangeAcrossPagesIsAssembledAndReadAhead) {
    MutableBytes got = SXSpanGet(Span, 4000, 520);
    EXPECT_EQ(got.data(), Buffer.data());
    EXPECT_EQ(got.size(), 520u);
    EXPECT_TRUE(Matches(got, 4000));
    EXPECT_EQ(Span.Held, 1024u);  // up to the buffer's end: 96 bytes of page 0, 928 of page 1
    const SXAddress pageBefore = Object.CurrentPageAddress;
    MutableBytes again = SXSpanGet(Span, 4520, 2);
    EXPECT_EQ(again.data(), Buffer.data() + 520);
    EXPECT_EQ(Object.CurrentPageAddress, pageBefore);
}

TEST_F(SpanTest, RangeInOnePageComesFromThePageAndIsCutAtTheEnd) {
    MutableBytes got = SXSpanGet(Span, 8990, 520);
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(Object.CurrentPageAddress, 2 * SXPageSize);
    EXPECT_EQ(got.data(), Object.CurrentPage + (8990 - 2 * SXPageSize));
    EXPECT_TRUE(Matches(got, 8990));
}

TEST_F(SpanTest, LongRangeTakesAFrameOfItsOwnAndChangesAreWrittenBack) {
    MutableBytes got = SXSpanGet(Span, 3000, 2000);
    EXPECT_TRUE(HasAny(Span.Flags, SpanFlag::OWN_FRAME));
    EXPECT_TRUE(Matches(got, 3000));
    got[1500] ^= 0xFF;
    Bytes[4500] ^= 0xFF;
    SXSpanSetDirty(Span);
    const SXFrame own = Span.OwnFrame;
    SXSpanClose(Span);
    EXPECT_FALSE(HasAny(Desc(own).State, FrameBit::IN_USE));
    std::vector<u8> back(9000);
    SXRead(Object, back.data(), 0, 9000);
    EXPECT_EQ(back, Bytes);
}

}  // namespace
}  // namespace kolvane::swapix::test
