/*
 * Checks file mappings and the views onto them: a writable mapping extends its file and bytes
 * stored through its views reach the disk, while a read-only one must fit the file and gives no
 * writable view. Offsets and sizes are multiples of the allocation granularity plus small
 * remainders, because a view can start only at such a multiple.
 */
#include <gtest/gtest.h>

#include "platform/names.h"
#include "support/sandbox.h"

namespace kolvane::test {
namespace {

using platform::OpenMode;

class MappingTest : public ::testing::Test {
protected:
    Sandbox Folder;
    const u32 Granularity = platform::AllocationGranularity();
};

TEST_F(MappingTest, GranularityIsAPowerOfTwo) {
    EXPECT_TRUE(std::has_single_bit(Granularity));
    EXPECT_GE(Granularity, 4 * KiB);
}

TEST_F(MappingTest, WritableMappingGrowsTheFileAndViewsReachIt) {
    // With a granularity of 65536 this is 131172 bytes: two full units and a tail of 100, which
    // the second view covers exactly.
    const u64 size = 2 * u64{Granularity} + 100;
    {
        // The views, the mapping and the file are closed in that order at the end of this block,
        // before the file is read back by name.
        platform::File file = platform::Open(u"map", OpenMode::CREATE);
        platform::Mapping mapping = platform::CreateMapping(file, size, true);
        ASSERT_TRUE(mapping);
        EXPECT_EQ(platform::SizeOf(file), size);
        platform::View first = platform::MapView(mapping, 0, Granularity, true);
        platform::View last = platform::MapView(mapping, 2 * u64{Granularity}, 100, true);
        ASSERT_TRUE(first && last);
        first.get()[0] = 'a';
        first.get()[Granularity - 1] = 'b';
        last.get()[99] = 'c';
        // A view at an offset that is not a multiple of the granularity, or past the end, fails.
        EXPECT_FALSE(platform::MapView(mapping, Granularity / 2, 10, true));
        EXPECT_FALSE(platform::MapView(mapping, 2 * u64{Granularity}, 101, true));
    }
    const std::string bytes = ReadWholeFile("map");
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes[0], 'a');
    EXPECT_EQ(bytes[Granularity - 1], 'b');
    EXPECT_EQ(bytes[size - 1], 'c');
    EXPECT_EQ(bytes[1], '\0');
}

TEST_F(MappingTest, ReadOnlyMappingShowsTheFileAndMustFitIt) {
    const std::string data = RandomBytes(3 * Granularity, 7);
    WriteWholeFile("data", data);
    platform::File file = platform::Open(u"data", OpenMode::READ);
    EXPECT_FALSE(platform::CreateMapping(file, data.size() + 1, false));
    // The size fits, but the file was opened for reading, so a writable mapping is refused.
    EXPECT_FALSE(platform::CreateMapping(file, data.size(), true));
    platform::Mapping mapping = platform::CreateMapping(file, data.size(), false);
    ASSERT_TRUE(mapping);
    EXPECT_FALSE(platform::MapView(mapping, 0, Granularity, true));
    // Starting at the second unit shows that the offset is honoured; a view from 0 would not match
    // the expected tail.
    platform::View view = platform::MapView(mapping, Granularity, 2 * Granularity, false);
    ASSERT_TRUE(view);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.get()), 2 * Granularity),
              data.substr(Granularity));
    EXPECT_EQ(platform::SizeOf(file), data.size());
}

}  // namespace
}  // namespace kolvane::test
