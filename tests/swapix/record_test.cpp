#include "swapix/record.h"
#include "store_fixture.h"
#include "swapix/object_internal.h"

namespace kolvane::swapix::test {
namespace {

using RecordTest = StoreTest;

/// Variable-length records whose first two bytes hold their length.
u16 LengthInFront(const void* record) {
    return LoadLittle<u16>(static_cast<const u8*>(record));
}

SXAddress AllocFilled(SXObject& object, u16 length, u8 fill) {
    SXAddress address = SXNone;
    u8* record = static_cast<u8*>(SXRecordAlloc(object, length, address));
    std::memset(record, fill, length);
    if (object.LengthFn != nullptr) {
        StoreLittle<u16>(record, length);
    }
    return address;
}

TEST_F(RecordTest, RecordsAreEvenAndNeverCrossAPage) {
    struct Case {
        std::vector<u16> Lengths;
        std::vector<SXAddress> Addresses;
    };
    const std::vector<Case> cases = {
        {{2000, 2000, 2000}, {0, 2000, 4096}},
        {{7, 7}, {0, 8}},
        {{4096, 1}, {0, 4096}},
    };
    for (const Case& c : cases) {
        SXObject object;
        SXObjectCreate(object, {.FixedLength = 1});
        for (std::size_t i = 0; i < c.Lengths.size(); ++i) {
            SXAddress address = SXNone;
            SXRecordAlloc(object, c.Lengths[i], address);
            EXPECT_EQ(address, c.Addresses[i]);
        }
        SXObjectClose(object);
    }
}

TEST_F(RecordTest, FixedLengthNumbersAreArithmetic) {
    SXObject object;
    SXObjectCreate(object, {.FixedLength = 620});
    EXPECT_EQ(object.RecordsPerPage, 6u);
    for (u32 n = 1; n <= 13; ++n) {
        EXPECT_EQ(SXIndexGet(object, n), SXAppend(object, std::array<u8, 620>{}));
    }
    EXPECT_EQ(SXIndexGet(object, 7), SXPageSize);
    SXObjectClose(object);
}

TEST_F(RecordTest, PagedIndexNumbersVariableRecords) {
    SXObject object;
    SXObjectCreate(object, {.LengthFn = LengthInFront, .PagedIndex = true});
    std::vector<SXAddress> addresses;
    for (u32 n = 0; n < 2500; ++n) {
        addresses.push_back(AllocFilled(object, static_cast<u16>(4 + n % 300), 1));
    }
    EXPECT_EQ(object.Index.PageCount, 3u);
    for (u32 n = 1; n <= 2500; n += 97) {
        EXPECT_EQ(SXIndexGet(object, n), addresses[n - 1]);
    }
    EXPECT_EQ(StoreErrorOf([&] { SXIndexGet(object, 2501); }), StoreError::RECORD_NUMBER);
}

TEST_F(RecordTest, UnlockAllReleasesThePageAndTheIndexPage) {
    SXObject object;
    SXObjectCreate(object,
                   {.LengthFn = LengthInFront, .PagedIndex = true, .KeepIndexLocked = true});
    SetBits(object.Flags, ObjectFlag::KEEP_LOCKED);
    for (u32 n = 0; n < 20; ++n) {
        AllocFilled(object, 300, static_cast<u8>(n));
    }
    const SXAddress seventh = SXIndexGet(object, 7);
    SXPageGet(object, 0);
    ASSERT_NE(object.CurrentPageAddress, SXNone);
    ASSERT_NE(object.Index.Page, nullptr);
    // Locked frames are on no list; released ones join the list of frames that may be evicted.
    const u32 movable = Store.InUseMemory.Count;
    SXObjectUnlockAll(object);
    EXPECT_EQ(object.CurrentPageAddress, SXNone);
    EXPECT_EQ(object.Index.Page, nullptr);
    EXPECT_EQ(Store.InUseMemory.Count, movable + 2);
    SXObjectUnlockAll(object);
    EXPECT_EQ(Store.InUseMemory.Count, movable + 2) << "a second call has nothing to release";
    EXPECT_EQ(SXIndexGet(object, 7), seventh);
    EXPECT_EQ(SXPageGet(object, 0)[seventh + 2], 6);
    SXObjectClose(object);
}

TEST_F(RecordTest, CacheSlotsFollowTheirSizes) {
    std::array<u8, 2048> buffer{};
    SXObject fixed;
    SXObjectCreate(fixed, {.FixedLength = 600, .CacheBytes = 2048, .CacheBuffer = buffer.data()});
    AllocFilled(fixed, 600, 1);
    EXPECT_EQ(fixed.Cache->Capacity, 3u);
    EXPECT_EQ(fixed.Cache->SlotSize, 600u);

    std::array<u8, 512> small{};
    SXObject variable;
    SXObjectCreate(variable,
                   {.LengthFn = LengthInFront, .CacheBytes = 512, .CacheBuffer = small.data()});
    AllocFilled(variable, 100, 1);
    EXPECT_EQ(variable.Cache->SlotSize, 104u);
    EXPECT_EQ(variable.Cache->Capacity, 3u);
    EXPECT_EQ(StoreErrorOf([&] { AllocFilled(variable, 200, 2); }), StoreError::CACHE_TOO_SMALL);
}

TEST_F(RecordTest, LongestRecordMakesTheCacheFitThree) {
    SXObject object;
    SXObjectCreate(object, {.LengthFn = LengthInFront, .CacheBytes = 512, .LongestRecord = 600});
    for (u16 length : {100, 300, 600, 450, 600, 600}) {
        AllocFilled(object, length, static_cast<u8>(length));
    }
    EXPECT_GE(object.Cache->Capacity, 3u);
    SXObjectClose(object);
}

TEST_F(RecordTest, ChangesReachThePageOnlyWhenAnnounced) {
    SXObject object;
    SXObjectCreate(object, {.FixedLength = 100, .CacheBytes = 512});
    const u32 capacity = (512 - CacheHeaderBytes) / (100 + CacheSlotOverhead);
    std::vector<SXAddress> records;
    for (u32 i = 0; i < capacity; ++i) {
        records.push_back(AllocFilled(object, 100, static_cast<u8>(i)));
    }
    SXCacheFlush(object, 0);  // the new records are on their pages; the slots stay
    static_cast<u8*>(SXRecordGet(object, records[0]))[0] = 0xEE;  // not announced
    SXChange<std::array<u8, 100>>(object, records[1], [](auto& record) { record[0] = 0xDD; });
    for (u32 i = 0; i < 2 * capacity; ++i) {
        AllocFilled(object, 100, 0x55);  // evicts every slot
    }
    EXPECT_EQ(SXReadValue<u8>(object, records[0]), 0);
    EXPECT_EQ(SXReadValue<u8>(object, records[1]), 0xDD);
    EXPECT_EQ(SXReadValue<u8>(object, records[2]), 2);
    SXObjectClose(object);
}

TEST_F(RecordTest, RecentRecordsAndFlushModes) {
    SXObject object;
    SXObjectCreate(object, {.FixedLength = 16, .CacheBytes = 1024});
    const SXAddress a = AllocFilled(object, 16, 1);
    const SXAddress b = AllocFilled(object, 16, 2);
    SXRecordCache& cache = *object.Cache;
    EXPECT_EQ(cache.Recent1Address, b);
    EXPECT_EQ(cache.Recent2Address, a);
    void* first = SXRecordGet(object, a);
    EXPECT_EQ(cache.Recent1Address, a);
    EXPECT_EQ(cache.Recent2Address, b);
    EXPECT_EQ(SXRecordGet(object, a), first);
    SXCacheFlush(object, 0);
    EXPECT_EQ(SXRecordGet(object, a), first);
    EXPECT_EQ(SXReadValue<u8>(object, b), 2);  // the read flushed it
    SXCacheFlush(object, 1);
    EXPECT_EQ(cache.Used, 0u);
    EXPECT_EQ(SXLoad<u8>(object, b), 2);
    EXPECT_EQ(cache.Used, 1u);
    SXObjectClose(object);
}

}  // namespace
}  // namespace kolvane::swapix::test
