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

/// The answer for the two in the other order.
SpecOrder Reversed(SpecOrder order) {
    if (order == FIRST) {
        return SECOND;
    }
    return order == SECOND ? FIRST : order;
}

bool IsPattern(FNStringView text) {
    return text.find_first_of(u"*?") != FNStringView::npos;
}

TEST_F(FileSpecTest, TheMoreSpecificOfTwoSpecifications) {
    const FNString manyOnes = u"*a" + FNString(20, u'?') + u"b";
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
        // A pattern with letters that the other lacks between its stars matches fewer names.
        {u"*.txt", u"*x*.txt", UNDECIDED, SECOND},
        {u"*c", u"*b*c", UNDECIDED, SECOND},
        {u"a*c", u"a*b*c", UNDECIDED, SECOND},
        {u"*a*", u"*a*a*", UNDECIDED, SECOND},
        {u"*ab*", u"*a*b*", UNDECIDED, FIRST},
        {u"*x?y*", u"*x*y*", UNDECIDED, FIRST},
        // Patterns that match the same names are equally specific, however they are written.
        {u"*.DLL", u"*.DLL", UNDECIDED, UNDECIDED},
        {u"bin*.dll", u"BIN*.DLL", UNDECIDED, UNDECIDED},
        {u"a**", u"a*", UNDECIDED, UNDECIDED},
        {u"a*?", u"a*", UNDECIDED, UNDECIDED},
        {u"*x?*", u"*x*", UNDECIDED, UNDECIDED},
        {u"*a?????????????????????????", u"*a*", UNDECIDED, FIRST},
        {manyOnes, u"*", UNDECIDED, FIRST},
        // Too many states to read through (every set of the last 20 places that held an "a"):
        // neither is taken to cover the other, which is never the wrong answer of the two.
        {manyOnes, u"*b", UNDECIDED, UNDECIDED},
    };
    for (const OrderCase& c : cases) {
        const std::string shown = FNtoNarrow(c.A) + " " + FNtoNarrow(c.B);
        // Two names, equal or not, are asked as a name against a pattern: the first is the
        // narrower in either order.
        const bool twoNames = !IsPattern(c.A) && !IsPattern(c.B);
        LongNameMode = false;
        EXPECT_EQ(CompareFileSpecs(c.A, c.B), c.Short) << shown;
        EXPECT_EQ(CompareFileSpecs(c.B, c.A), Reversed(c.Short)) << shown << " reversed";
        LongNameMode = true;
        EXPECT_EQ(CompareFileSpecs(c.A, c.B), c.Long) << shown;
        EXPECT_EQ(CompareFileSpecs(c.B, c.A), twoNames ? c.Long : Reversed(c.Long))
            << shown << " reversed";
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
