#include "util/text.h"

#include <gtest/gtest.h>

#include <array>

#include "util/messages.h"

namespace kolvane::util {
namespace {

TEST(Text, OnlyTheLettersAToZChangeCase) {
    EXPECT_EQ(ToUpper(FNStringView(u"abz{@`\u00e4\u00e9")), u"ABZ{@`\u00e4\u00e9");
    EXPECT_EQ(ToUpper(std::string_view("a1z\x84")), "A1Z\x84");
    EXPECT_TRUE(EqualIgnoringCase(FNStringView(u"File.Txt"), FNStringView(u"FILE.TXT")));
    EXPECT_FALSE(EqualIgnoringCase(FNStringView(u"\u00e4"), FNStringView(u"\u00c4")));
    EXPECT_FALSE(EqualIgnoringCase(std::string_view("ab"), std::string_view("abc")));
}

TEST(Text, ComparisonOrdersLettersAsLowerCaseAndTheRestUnsigned) {
    struct Case {
        std::string_view A;
        std::string_view B;
        int Sign;
    };
    // '_' (0x5F) lies between the upper-case (0x41...) and the lower-case letters (0x61...), so
    // folding to lower case puts it before every letter.
    const Case cases[]{
        {"abc", "ABC", 0}, {"_", "a", -1},   {"_", "A", -1}, {"ab", "abc", -1},
        {"b", "AC", 1},    {"\x80", "z", 1}, {"", "", 0},    {"Z", "[", 1},
    };
    for (const Case& c : cases) {
        const auto sign = [](int value) { return (value > 0) - (value < 0); };
        EXPECT_EQ(sign(CompareIgnoringCase(c.A, c.B)), c.Sign) << c.A << " " << c.B;
        const FNString a(c.A.begin(), c.A.end());
        const FNString b(c.B.begin(), c.B.end());
        EXPECT_EQ(sign(CompareIgnoringCase(FNStringView(a), FNStringView(b))), c.Sign);
    }
}

TEST(Text, CopyNameFillsTheFieldOrRefusesTheName) {
    std::array<FNCHAR, 5> field;
    field.fill(u'x');
    CopyName(field, u"ab");
    EXPECT_EQ(FNStringView(field.data(), 5), FNStringView(u"ab\0\0\0", 5));
    CopyName(field, u"abcd");
    EXPECT_EQ(FNStringView(field.data()), u"abcd");

    Messages = {};
    for (const FNStringView tooLong : {FNStringView(u"abcde"), FNStringView(u"a\0b", 3)}) {
        try {
            CopyName(field, tooLong);
            ADD_FAILURE() << "a name that does not fit was copied";
        } catch (const FatalExit& exit) {
            EXPECT_EQ(exit.ErrorNumber, ERR_INVALID_FILE_NAME.Number);
        }
    }
    EXPECT_EQ(FNStringView(field.data()), u"abcd");
}

}  // namespace
}  // namespace kolvane::util
