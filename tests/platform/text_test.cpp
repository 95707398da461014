/*
 * Checks the conversions between wide text and the two narrow code pages, OEM and ANSI, and the
 * lookup of texts in the string table. Conversions are tested in both directions, because a
 * character that a code page lacks is noticed only when the text is converted back and differs.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace kolvane::platform {
namespace {

TEST(CodePages, EveryByteRoundTrips) {
    for (const CodePage page : {CodePage::OEM, CodePage::ANSI}) {
        std::string all;
        // Byte 0 is left out. The other 255 must each give one wide character, and no two the same
        // one, or the way back could not restore them all.
        for (int byte = 1; byte < 256; ++byte) {
            all += static_cast<char>(byte);
        }
        const FNString wide = ToWide(all, page);
        EXPECT_EQ(wide.size(), all.size());
        EXPECT_EQ(ToNarrow(wide, page), all);
    }
}

TEST(CodePages, KnownCharacters) {
    // An empty form: the code page lacks the character.
    struct Case {
        FNStringView Wide;
        std::string_view Oem;
        std::string_view Ansi;
    };
    constexpr Case cases[] = {
        {u"plain ASCII ~", "plain ASCII ~", "plain ASCII ~"},
        {u"\u00E9", "\x82", "\xE9"},  // e acute
        {u"\u00C7\u00FC", "\x80\x81", "\xC7\xFC"},
        {u"\u2500", "\xC4", ""},      // a box line
        {u"\u20AC", "", "\x80"},      // the euro sign
        {u"\u00A0", "\xFF", "\xA0"},  // no-break space
    };
    for (const Case& c : cases) {
        for (const auto& [page, narrow] :
             {std::pair{CodePage::OEM, c.Oem}, {CodePage::ANSI, c.Ansi}}) {
            const std::string converted = ToNarrow(c.Wide, page);
            // A missing character is replaced by a single other one, so the length stays the same
            // while the text is lost. The euro sign takes this branch for OEM, the box line for
            // ANSI.
            if (narrow.empty()) {
                EXPECT_EQ(converted.size(), c.Wide.size());
                EXPECT_NE(ToWide(converted, page), c.Wide);
            } else {
                EXPECT_EQ(converted, narrow);
                EXPECT_EQ(ToWide(narrow, page), c.Wide);
            }
        }
    }
}

TEST(CodePages, MissingCharactersDoNotRoundTrip) {
    const FNString chinese = u"\u4E2D";
    for (const CodePage page : {CodePage::OEM, CodePage::ANSI}) {
        // One wide character gives one byte here too, although it is in neither code page.
        EXPECT_EQ(ToNarrow(chinese, page).size(), 1u);
        EXPECT_NE(ToWide(ToNarrow(chinese, page), page), chinese);
    }
    EXPECT_EQ(ToNarrow(u"", CodePage::OEM), "");
    EXPECT_EQ(ToWide("", CodePage::ANSI), u"");
}

TEST(StringTable, MessageNumberPlusOne) {
    EXPECT_EQ(StringResource(1), "KOLVMAKE Terminated by User.");
    EXPECT_EQ(StringResource(12), "warning");
    // Escapes of the table's texts come out as the characters they stand for.
    EXPECT_EQ(StringResource(8).substr(0, 7), "\nInput ");
    // The text comes back as a format, with its placeholder not yet filled in.
    EXPECT_EQ(StringResource(7), "Cannot open command file '%s'.\n");
    // A number without a text gives an empty string, not an error.
    EXPECT_EQ(StringResource(0), "");
    EXPECT_EQ(StringResource(2), "");
}

}  // namespace
}  // namespace kolvane::platform
