#include "util/file_spec.h"

#include <gtest/gtest.h>

#include <vector>

#include "util/file_system.h"
#include "util/path.h"

namespace kolvane::util {
namespace {

class FileSpecTest : public ::testing::Test {
protected:
    ~FileSpecTest() override { LongNameMode = false; }
};

struct OrderCase {
    FNStringView A;
    FNStringView B;
    SpecOrder Short;
    SpecOrder Long;
};

constexpr SpecOrder DISJOINT = SpecOrder::DISJOINT;
constexpr SpecOrder FIRST = SpecOrder::FIRST_NARROWER;
constexpr SpecOrder SECOND = SpecOrder::SECOND_NARROWER;
constexpr SpecOrder UNDECIDED = SpecOrder::UNDECIDED;

TEST_F(FileSpecTest, TheMoreSpecificOfTwoSpecifications) {
    const std::vector<OrderCase> cases{
        {u"FILE.TXT", u"FILE.TXT", UNDECIDED, FIRST},
        {u"file.txt", u"FILE.TXT", UNDECIDED, FIRST},
        {u"FILE.TXT", u"*.TXT", FIRST, FIRST},
        {u"*.TXT", u"FILE.TXT", SECOND, SECOND},
        {u"*.TXT", u"*.*", FIRST, FIRST},
        {u"*.*", u"*.TXT", SECOND, SECOND},
        {u"A?.TXT", u"?B.TXT", UNDECIDED, UNDECIDED},
        {u"*.TXT", u"*.DLL", DISJOINT, DISJOINT},
        {u"FILE.TXT", u"OTHER.TXT", DISJOINT, DISJOINT},
        {u"A*", u"A*B", UNDECIDED, SECOND},
        {u"*", u"*.*", FIRST, SECOND},
        {u"readme", u"*.*", FIRST, DISJOINT},
        {u"readme", u"*", FIRST, FIRST},
        {u"a*b*c", u"axxbyyc", SECOND, SECOND},
        {u"a*b*c", u"axxbyy", SECOND, DISJOINT},
        // A "*" is covered only by a "*": "A*" also matches "A", which "A?" does not.
        {u"A*", u"A?", SECOND, SECOND},
        {u"A?", u"A*", FIRST, FIRST},
        {u"A?", u"A?*", FIRST, FIRST},
        {u"A?*", u"A?", SECOND, SECOND},
        {u"x*", u"*y", FIRST, UNDECIDED},
        {u"x*", u"y*", DISJOINT, DISJOINT},
    };
    for (const OrderCase& c : cases) {
        LongNameMode = false;
        EXPECT_EQ(CompareFileSpecs(c.A, c.B), c.Short) << FNtoNarrow(c.A) << " " << FNtoNarrow(c.B);
        LongNameMode = true;
        EXPECT_EQ(CompareFileSpecs(c.A, c.B), c.Long) << FNtoNarrow(c.A) << " " << FNtoNarrow(c.B);
    }
}

TEST_F(FileSpecTest, MatchingIsOverlapping) {
    LongNameMode = true;
    EXPECT_TRUE(MatchesFileSpec(u"Program Files", u"prog*"));
    EXPECT_FALSE(MatchesFileSpec(u"Program Files", u"*.exe"));
    EXPECT_TRUE(MatchesFileSpec(u"a.exe", u"*.EXE"));
}

TEST_F(FileSpecTest, PatternsWithManyStarsAreDecidedQuickly) {
    // Without remembered answers this takes some 10^12 steps.
    LongNameMode = true;
    const FNString name = FNString(200, u'a') + u"c";
    const FNString pattern = u"*a*a*a*a*a*a*a*a*a*a*b";
    EXPECT_EQ(CompareFileSpecs(name, pattern), DISJOINT);
    EXPECT_EQ(CompareFileSpecs(FNString(200, u'a') + u"b", pattern), FIRST);
}

TEST_F(FileSpecTest, FcbPatternsFillTheirPlaces) {
    const auto text = [](FNStringView name) {
        const FcbPattern pattern = MakeFcbPattern(name);
        return FNString(pattern.begin(), pattern.end());
    };
    EXPECT_EQ(text(u"abc*.t*"), u"ABC?????T??");
    EXPECT_EQ(text(u"longfilename.text"), u"LONGFILETEX");
    EXPECT_EQ(text(u"a.b.c"), u"A       B.C");
    EXPECT_EQ(text(u"*"), u"????????   ");
    EXPECT_EQ(text(u"*.*"), u"???????????");
    EXPECT_EQ(text(u""), u"           ");
    EXPECT_EQ(text(u"\u0141x"), u"AX         ");  // only the low byte of a character stays
}

}  // namespace
}  // namespace kolvane::util
