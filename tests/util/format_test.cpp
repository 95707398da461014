/*
 * Checks Format in three ways: against fixed texts, against what the C library prints for a grid
 * of formats, and with formats and arguments that do not match each other. The last test covers
 * wide arguments, whose result depends on the file API mode. That mode is the one piece of shared
 * state here, and the test puts it back.
 */
#include "util/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "util/file_system.h"

namespace kolvane::util {
namespace {

// Width and precision treat the sign differently. In "%4.4d" the precision counts digits, so -8
// gives "-0008" with five characters; in "%05d" the width counts the sign, so -42 gives "-0042".
TEST(Format, ConversionsAsPrintfWouldWriteThem) {
    // {what Format wrote, what printf would}
    const std::vector<std::pair<std::string, std::string>> cases{
        {Format("w%s%4.4d: ", {"mk", 8}), "wmk0008: "},
        {Format("%4.4d", {12345}), "12345"},
        {Format("%4.4d", {-8}), "-0008"},
        {Format("%d %i %u", {-1, -1, -1}), "-1 -1 4294967295"},
        {Format("%ld and %lX", {7, 31}), "7 and 1F"},
        {Format("%6lXH|", {0xABCD}), "  ABCDH|"},
        {Format("%X", {0xFFFFFFFFu}), "FFFFFFFF"},
        {Format("%3u%%", {7}), "  7%"},
        {Format("%-12s|", {"name"}), "name        |"},
        {Format("%12s|", {"name"}), "        name|"},
        {Format("%.3s", {"abcdef"}), "abc"},
        {Format("%c%c", {'A', 90}), "AZ"},
        {Format("%05d", {-42}), "-0042"},
        {Format("%8ld  |", {65536}), "   65536  |"},
        {Format("%4.4hu", {static_cast<u16>(200)}), "0200"},
        {Format("%d", {static_cast<i16>(-3)}), "-3"},
        {Format("100%% sure", {}), "100% sure"},
        {Format("a\nb %s", {std::string("c")}), "a\nb c"},
    };
    for (const auto& [written, expected] : cases) {
        EXPECT_EQ(written, expected);
    }
}

TEST(Format, NumbersAndTextsAsTheCLibraryPrintsThem) {
    // INT_MIN is here because its magnitude does not fit an i32, so negating it before printing
    // would overflow. 0xABCDEF brings out the hex letters.
    const std::vector<i32> numbers{0, 1, -1, 42, -42, 0xABCDEF, INT_MIN, INT_MAX};
    // The grid makes 3 flags x 4 widths x 4 precisions x 5 letters x 8 numbers, or 1920
    // comparisons.
    for (const char* flags : {"", "-", "0"}) {
        for (const char* width : {"", "1", "7", "12"}) {
            for (const char* precision : {"", ".0", ".3", ".9"}) {
                for (const char letter : std::string_view("diuXs")) {
                    const std::string format =
                        std::string("<%") + flags + width + precision + letter + ">";
                    for (const i32 number : numbers) {
                        // The longest result is INT_MIN as text, 15 characters between two
                        // brackets, so 64 leaves ample room.
                        char expected[64];
                        if (letter == 's') {
                            // The number in front makes the texts differ in content and length.
                            // For 42 the text is "42text", which ".3" cuts to "42t".
                            const std::string text = std::to_string(number) + "text";
                            std::snprintf(expected, sizeof expected, format.c_str(), text.c_str());
                            EXPECT_EQ(Format(format, {text}), expected) << format;
                        } else if (letter == 'd' || letter == 'i') {
                            std::snprintf(expected, sizeof expected, format.c_str(), number);
                            EXPECT_EQ(Format(format, {number}), expected) << format;
                        } else {
                            // snprintf needs an unsigned argument for these letters, but Format is
                            // given the signed number and must read the same bits: -1 prints as
                            // 4294967295 or FFFFFFFF.
                            const auto value = static_cast<unsigned>(number);
                            std::snprintf(expected, sizeof expected, format.c_str(), value);
                            EXPECT_EQ(Format(format, {number}), expected) << format;
                        }
                    }
                }
            }
        }
    }
}

// The argument's own type decides how it prints when the letter disagrees. An unknown conversion
// and a lone "%" at the end are copied as they stand, and surplus arguments are dropped.
TEST(Format, OddFormatsAndArgumentsStaySafe) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {Format("%q stays", {}), "%q stays"},
        {Format("%d and %s", {1}), "1 and "},  // a missing argument prints as nothing
        {Format("%s", {42}), "42"},
        {Format("%d", {"text"}), "text"},
        {Format("50%", {}), "50%"},
        {Format("%s %s", {"one", "two", "three"}), "one two"},
    };
    for (const auto& [written, expected] : cases) {
        EXPECT_EQ(written, expected);
    }
}

TEST(Format, WideTextsAreNarrowedInTheFileApiCodePage) {
    const FNString text = u"caf\u00e9";
    // Saved because the mode outlives this test and other conversions depend on it.
    const CodePage saved = FileApiMode();
    for (const CodePage page : {CodePage::OEM, CodePage::ANSI}) {
        SetFileApiMode(page);
        EXPECT_EQ(Format("<%s>", {FNStringView(text)}), "<" + FNtoNarrow(text) + ">");
    }
    SetFileApiMode(CodePage::OEM);
    const std::string oem = Format("%s", {FNStringView(text)});
    SetFileApiMode(CodePage::ANSI);
    // The accented letter is one byte in both pages but a different one in each, so equal results
    // would mean that Format ignored the mode.
    EXPECT_NE(oem, Format("%s", {FNStringView(text)}));
    SetFileApiMode(saved);
}

}  // namespace
}  // namespace kolvane::util
