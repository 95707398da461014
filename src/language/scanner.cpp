#include "language/scanner.h"

#include <algorithm>

#include "util/text.h"

namespace kolvane::language {
namespace {

/// The longest piece of a line that the reader takes at once; a longer line comes in pieces.
constexpr std::size_t LinePieceLength = LineCapacity - 1;

constexpr std::array<std::string_view, 12> RootWords = {"INI",      "WINDIR", "SYSDIR", "SYSDIR32",
                                                        "SYSDIR64", "HKU",    "HKCR",   "HKCC",
                                                        "HKCU",     "HKLM",   "HKPD",   "HKDD"};

constexpr bool IsBlank(u8 c) {
    return c == ' ' || c == '\t';
}

/// Bytes 0x21 to 0x7E but the seven that delimit, and every byte of 0x80 or more.
constexpr bool IsWordChar(u8 c) {
    if (c >= 0x80) {
        return true;
    }
    if (c < 0x21 || c > 0x7E) {
        return false;
    }
    return std::string_view("\"#(),/;").find(static_cast<char>(c)) == std::string_view::npos;
}

bool IsRootWord(std::string_view word) {
    return std::any_of(RootWords.begin(), RootWords.end(),
                       [&](std::string_view root) { return util::EqualIgnoringCase(root, word); });
}

/// The byte at `offset` ahead of the token's start, read into the window when it is not there.
u8 Peek(ScannerState& state, std::size_t offset) {
    while (state.Lookahead.size() <= offset) {
        state.Lookahead.push_back(static_cast<char>(ReadCommandChar(state)));
    }
    return static_cast<u8>(state.Lookahead[offset]);
}

/// Takes the first `length` bytes of the window as the token's text, and drops them.
std::string Take(ScannerState& state, std::size_t length) {
    std::string text = state.Lookahead.substr(0, length);
    state.Lookahead.erase(0, length);
    return text;
}

void SetTokenText(ScannerState& state, std::string_view text) {
    state.TokenText = text.substr(0, TokenCapacity - 1);
}

/// Skips a comment up to, not including, its line feed, however long it is.
void SkipComment(ScannerState& state) {
    while (true) {
        const u8 c = Peek(state, 0);
        if (c == '\n' || c == EndOfFileByte) {
            return;
        }
        Take(state, 1);
    }
}

/// A quoted word: its text is the content, cut as the window cuts the whole token.
Token ReadQuotedWord(ScannerState& state) {
    std::size_t length = 1;
    while (Peek(state, length) != '"') {
        if (Peek(state, length) == EndOfFileByte || length + 1 >= MaxTokenLength) {
            return Tokens::END_OF_INPUT;
        }
        ++length;
    }
    const std::string token = Take(state, length + 1);
    const std::string_view cut = std::string_view(token).substr(0, TokenCapacity - 1);
    state.TokenText = cut.substr(1, cut.size() - 2);
    return Tokens::WORD;
}

Token ReadSlashSwitch(ScannerState& state) {
    const u8 letter = util::UpperLetter(Peek(state, 1));
    if (letter != 'S' && letter != 'F') {
        return Tokens::END_OF_INPUT;
    }
    SetTokenText(state, Take(state, 2));
    return letter == 'S' ? Tokens::SWITCH_S : Tokens::SWITCH_F;
}

/// A root word followed by blanks and a parenthesised part; the length of the whole token, or
/// none when what follows the word is no "(".
std::optional<std::size_t> RootTokenLength(ScannerState& state, std::size_t wordLength,
                                           bool& tooLong) {
    std::size_t length = wordLength;
    while (IsBlank(Peek(state, length))) {
        if (++length >= MaxTokenLength) {
            tooLong = true;
            return std::nullopt;
        }
    }
    if (Peek(state, length) != '(') {
        return std::nullopt;
    }
    while (Peek(state, length) != ')') {
        if (Peek(state, length) == EndOfFileByte || ++length >= MaxTokenLength) {
            tooLong = true;
            return std::nullopt;
        }
    }
    return length + 1;
}

/// A run of word characters: a keyword, a "-S" or "-F" switch, a root, or a plain word.
Token ReadWordRun(ScannerState& state) {
    std::size_t length = 0;
    while (IsWordChar(Peek(state, length))) {
        if (++length > MaxTokenLength) {
            return Tokens::END_OF_INPUT;
        }
    }
    const std::string_view run = std::string_view(state.Lookahead).substr(0, length);
    if (length == 2 && run[0] == '-') {
        const char letter = util::UpperLetter(run[1]);
        if (letter == 'S' || letter == 'F') {
            SetTokenText(state, Take(state, length));
            return letter == 'S' ? Tokens::SWITCH_S : Tokens::SWITCH_F;
        }
    }
    if (const auto keyword = FindKeyword(run)) {
        SetTokenText(state, Take(state, length));
        return *keyword;
    }
    if (IsRootWord(run)) {
        bool tooLong = false;
        const auto rootLength = RootTokenLength(state, length, tooLong);
        if (tooLong) {
            return Tokens::END_OF_INPUT;
        }
        if (rootLength) {
            SetTokenText(state, Take(state, *rootLength));
            return Tokens::ROOT;
        }
    }
    SetTokenText(state, Take(state, length));
    return Tokens::WORD;
}

}  // namespace

std::optional<Token> FindKeyword(std::string_view text) {
    const auto* found = std::lower_bound(Keywords.begin(), Keywords.end(), text,
                                         [](std::string_view keyword, std::string_view key) {
                                             return util::CompareIgnoringCase(keyword, key) < 0;
                                         });
    if (found == Keywords.end() || !util::EqualIgnoringCase(*found, text)) {
        return std::nullopt;
    }
    return static_cast<Token>(found - Keywords.begin());
}

u8 ReadCommandChar(ScannerState& state) {
    while (state.LinePosition == state.Line.size()) {
        if (state.AtEndOfFile) {
            return EndOfFileByte;
        }
        std::optional<std::string> line = state.NextLine(LinePieceLength);
        if (!line) {
            state.AtEndOfFile = true;
            return EndOfFileByte;
        }
        // Nothing of a line after a NUL byte is handed out; a line that starts with one is skipped.
        line->resize(std::min(line->find('\0'), line->size()));
        state.Line = std::move(*line);
        state.LinePosition = 0;
    }
    return static_cast<u8>(state.Line[state.LinePosition++]);
}

Token ReadToken(ScannerState& state) {
    while (true) {
        const u8 c = Peek(state, 0);
        if (IsBlank(c)) {
            Take(state, 1);
            continue;
        }
        if (c == '#') {
            SkipComment(state);
            continue;
        }
        switch (c) {
            case '\n':
                Take(state, 1);
                return Tokens::NEWLINE;
            case ',':
                Take(state, 1);
                return Tokens::COMMA;
            case '(':
                Take(state, 1);
                return Tokens::OPEN_PAREN;
            case ')':
                Take(state, 1);
                return Tokens::CLOSE_PAREN;
            case ';':
                Take(state, 1);
                return Tokens::END;
            case EndOfFileByte:
                return Tokens::END;
            case '"':
                return ReadQuotedWord(state);
            case '/':
                return ReadSlashSwitch(state);
            default:
                break;
        }
        return IsWordChar(c) ? ReadWordRun(state) : Tokens::END_OF_INPUT;
    }
}

}  // namespace kolvane::language
