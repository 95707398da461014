/*
 * Texts go into a pool one after another and are read back by the offset that adding them
 * returned. Comments are a list kept in the order of adding, and adding to it raises a patch flag.
 */
#include "settings/string_pool.h"

#include <gmock/gmock.h>

#include "support/call_fixture.h"

namespace kolvane::settings {
namespace {

using StringPoolTest = test::CallFixture;

TEST_F(StringPoolTest, TextsAreAppendedAndNeverShared) {
    const PoolString empty = AddPoolString(u"");
    const PoolString first = AddPoolString(u"run \x4e2d.exe");
    const PoolString again = AddPoolString(u"run \x4e2d.exe");
    const PoolString longest = AddPoolString(FNString(MaxPoolStringLength, u'x'));
    // The length word and the NUL: an empty text takes 4 bytes.
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(first, 4u);
    // The text has 9 characters, so it takes 2 + 2 * 10 = 22 bytes and the equal text after it
    // starts at 26.
    EXPECT_EQ(again, first + 2 + 2 * (9 + 1));
    EXPECT_NE(again, first);
    EXPECT_EQ(GetPoolString(empty), u"");
    EXPECT_EQ(GetPoolString(first), u"run \x4e2d.exe");
    EXPECT_EQ(GetPoolString(again), GetPoolString(first));
    EXPECT_EQ(GetPoolString(longest), FNString(MaxPoolStringLength, u'x'));
    EXPECT_EQ(GetPoolString(NoPoolString), u"");
    // The limit itself is accepted above; one character more ends in error 108.
    EXPECT_EQ(test::ErrorOf([] { AddPoolString(FNString(MaxPoolStringLength + 1, u'x')); }), 108);
}

TEST_F(StringPoolTest, CommentsKeepTheirOrderAndAnnounceTheList) {
    // Cleared first, so that the last check shows the flag comes from AddComment.
    ClearBits(Call.PatchFlags, PatchFlag::COMMENTS);
    EXPECT_THAT(Comments(), ::testing::IsEmpty());
    AddComment(u"first");
    AddComment(u"");
    AddComment(u"third");
    EXPECT_THAT(Comments(), ::testing::ElementsAre(u"first", u"", u"third"));
    EXPECT_TRUE(HasAny(Call.PatchFlags, PatchFlag::COMMENTS));
}

}  // namespace
}  // namespace kolvane::settings
