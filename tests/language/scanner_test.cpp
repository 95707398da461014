#include "language/scanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "line_source.h"

namespace kolvane::language {
namespace {

/// The tokens of `text` up to END or END_OF_INPUT, written as keyword names, "W:text", "R:text",
/// "/S", "/F", ",", "(", ")", "NL", "END" and "EOI".
std::vector<std::string> Scan(const std::string& text) {
    ScannerState state{.NextLine = LinesOf(text)};
    std::vector<std::string> tokens;
    while (true) {
        const Token token = ReadToken(state);
        if (IsKeyword(token)) {
            tokens.emplace_back(Keywords[static_cast<std::size_t>(token)]);
            continue;
        }
        switch (token) {
            case Tokens::WORD:
                tokens.push_back("W:" + state.TokenText);
                break;
            case Tokens::ROOT:
                tokens.push_back("R:" + state.TokenText);
                break;
            case Tokens::SWITCH_S:
                tokens.emplace_back("/S");
                break;
            case Tokens::SWITCH_F:
                tokens.emplace_back("/F");
                break;
            case Tokens::COMMA:
                tokens.emplace_back(",");
                break;
            case Tokens::OPEN_PAREN:
                tokens.emplace_back("(");
                break;
            case Tokens::CLOSE_PAREN:
                tokens.emplace_back(")");
                break;
            case Tokens::NEWLINE:
                tokens.emplace_back("NL");
                break;
            case Tokens::END:
                tokens.emplace_back("END");
                return tokens;
            default:
                tokens.emplace_back("EOI");
                return tokens;
        }
    }
}

using Tokens_ = std::vector<std::string>;

struct ScanCase {
    std::string Text;
    Tokens_ Expected;
};

TEST(Scanner, CutsTokensByLongestMatch) {
    const std::vector<ScanCase> cases = {
        {"add Add ADD", {"ADD", "ADD", "ADD", "END"}},
        {"ADDX ADD-1 -Sx", {"W:ADDX", "W:ADD-1", "W:-Sx", "END"}},
        {"/sfoo x/S -f", {"/S", "W:foo", "W:x", "/S", "/F", "END"}},
        {"a,b", {"W:a", ",", "W:b", "END"}},
        {"a b", {"W:a", "W:b", "END"}},
        {"a#b\nc", {"W:a", "NL", "W:c", "END"}},
        {"\"a b, (c)\"", {"W:a b, (c)", "END"}},
        {"\"two\nlines\"", {"W:two\nlines", "END"}},
        {"\"\"", {"W:", "END"}},
        {"HKLM (Key1)", {"R:HKLM (Key1)", "END"}},
        {"hklm(a\nb)", {"R:hklm(a\nb)", "END"}},
        {"HKLM", {"W:HKLM", "END"}},
        {"HKLM x", {"W:HKLM", "W:x", "END"}},
        {"HKEY(x)", {"W:HKEY", "(", "W:x", ")", "END"}},
        {"\n  \n# only a comment\n", {"NL", "NL", "NL", "END"}},
        {"ADD x", {"ADD", "W:x", "END"}},
        {"ADD x # note", {"ADD", "W:x", "END"}},
        {"ADD a ; ADD b", {"ADD", "W:a", "END"}},
        {"a\rb", {"W:a", "EOI"}},
        {"a / b", {"W:a", "EOI"}},
        {"a \x7F", {"W:a", "EOI"}},
        {"\"open", {"EOI"}},
        {"HKLM (open", {"EOI"}},
        {"caf\xE9", {"W:caf\xE9", "END"}},
    };
    for (const ScanCase& test : cases) {
        EXPECT_EQ(Scan(test.Text), test.Expected) << test.Text;
    }
}

TEST(Scanner, SkipsLinesThatStartWithNul) {
    using namespace std::string_literals;
    EXPECT_EQ(Scan("a\n\0b c\nd"s), (Tokens_{"W:a", "NL", "W:d", "END"}));
    // Even the line feed after the NUL byte is lost, so the two lines run together.
    EXPECT_EQ(Scan("a\0b\nc"s), (Tokens_{"W:ac", "END"}));
}

TEST(Scanner, BoundsTokensByTheWindow) {
    const std::string word258(258, 'w');
    EXPECT_EQ(Scan(word258), (Tokens_{"W:" + std::string(255, 'w'), "END"}));
    EXPECT_EQ(Scan(std::string(259, 'w')), (Tokens_{"W:" + std::string(255, 'w'), "END"}));
    EXPECT_EQ(Scan(std::string(260, 'w')), (Tokens_{"EOI"}));
    EXPECT_EQ(Scan(std::string(300, 'w')), (Tokens_{"EOI"}));

    // A quoted word loses its closing quote and one more byte to the cut.
    EXPECT_EQ(Scan('"' + std::string(257, 'q') + '"'),
              (Tokens_{"W:" + std::string(253, 'q'), "END"}));
    EXPECT_EQ(Scan('"' + std::string(258, 'q') + '"'), (Tokens_{"EOI"}));

    // A comment of any length is skipped.
    EXPECT_EQ(Scan("# " + std::string(5000, 'c') + "\nx"), (Tokens_{"NL", "W:x", "END"}));
}

TEST(Scanner, ReaderHandsOutEndOfFileForEver) {
    ScannerState state{.NextLine = LinesOf("ab")};
    EXPECT_EQ(ReadCommandChar(state), 'a');
    EXPECT_EQ(ReadCommandChar(state), 'b');
    EXPECT_EQ(state.LinePosition, 2U);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadCommandChar(state), EndOfFileByte);
    }
}

TEST(Scanner, LongLinesArriveInPieces) {
    ScannerState state{.NextLine = LinesOf(std::string(300, 'x') + "\n")};
    for (int i = 0; i < 255; ++i) {
        ReadCommandChar(state);
    }
    EXPECT_EQ(state.Line.size(), 255U);
    ReadCommandChar(state);
    EXPECT_EQ(state.Line.size(), 46U);
    EXPECT_EQ(state.LinePosition, 1U);
}

TEST(Scanner, FindsEveryKeywordInAnyCase) {
    for (std::size_t i = 0; i < Keywords.size(); ++i) {
        std::string lower(Keywords[i]);
        for (char& c : lower) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        EXPECT_EQ(FindKeyword(lower), static_cast<Token>(i)) << lower;
    }
    EXPECT_FALSE(FindKeyword("ADDX"));
    EXPECT_FALSE(FindKeyword(""));
}

}  // namespace
}  // namespace kolvane::language
