#include "language/parser.h"

#include <optional>

#include "language/statements.h"
#include "settings/options.h"
#include "util/messages.h"

namespace kolvane::language {
namespace {

constexpr i32 ParseErrorNumber = 37;

/// The grammar read by recursive descent with one token of lookahead. Height follows the height
/// that the grammar's own shift-reduce stack would have: its first entry is the start state, each
/// shifted token or reduced symbol takes one more, and a reduction gives back all but one of the
/// entries of its right side. Every shift is checked where that stack would take it, before the
/// token after it is read, so that deep nesting fails where it would.
struct Parser {
    ScannerState& Scanner;
    Token Next = Tokens::END_OF_INPUT;
    std::string NextText;
    std::size_t Height = 1;

    void Advance() {
        Next = ReadToken(Scanner);
        NextText = Scanner.TokenText;
    }

    [[noreturn]] void Fail() const { ReportParseError(Scanner); }

    void Expect(Token token) {
        if (Next != token) {
            Fail();
        }
        Advance();
    }

    bool Accept(Token token) {
        if (Next != token) {
            return false;
        }
        Advance();
        return true;
    }

    /// The stack holds `above` more entries for a moment: a symbol that a reduction takes away
    /// again before the parse goes on.
    void Reach(std::size_t above) const {
        if (Height + above >= ParseStackDepth) {
            Fail();
        }
    }

    /// Accept, for a token that is shifted `above` entries over the current height.
    bool ShiftIf(Token token, std::size_t above) {
        if (Next != token) {
            return false;
        }
        Reach(above);
        Advance();
        return true;
    }

    /// Pushes symbols on the imagined stack for the life of the guard.
    struct Push {
        Parser& Owner;
        std::size_t Count;
        Push(Parser& owner, std::size_t count) : Owner(owner), Count(count) {
            Owner.Height += Count;
            if (Owner.Height >= ParseStackDepth) {
                Owner.Fail();
            }
        }
        ~Push() { Owner.Height -= Count; }
        Push(const Push&) = delete;
        Push& operator=(const Push&) = delete;
    };
};

bool IsWordToken(Token token) {
    const bool automatch =
        token == *FindKeyword("AUTOMATCH") || token == *FindKeyword("NOAUTOMATCH");
    return token == Tokens::WORD || (IsKeyword(token) && !automatch);
}

std::string ReadWord(Parser& parser) {
    if (!IsWordToken(parser.Next)) {
        parser.Fail();
    }
    std::string word = parser.NextText;
    parser.Advance();
    return word;
}

void ReadName(Parser& parser, Operands& operands) {
    std::string word = ReadWord(parser);
    operands.Names.push_back(NameOf(word));
    operands.Words.push_back(std::move(word));
}

/// name-list: names joined by commas; one line break may follow each comma.
void ReadNameList(Parser& parser, Operands& operands) {
    ReadName(parser, operands);
    while (parser.Accept(Tokens::COMMA)) {
        parser.Accept(Tokens::NEWLINE);
        ReadName(parser, operands);
    }
}

/// attribute-list and group-list: the OR of keyword values joined like names.
u16 ReadBitList(Parser& parser, std::optional<u16> (*valueOf)(Token)) {
    u16 bits = 0;
    while (true) {
        const std::optional<u16> value = valueOf(parser.Next);
        if (!value) {
            parser.Fail();
        }
        bits = static_cast<u16>(bits | *value);
        parser.Advance();
        if (!parser.Accept(Tokens::COMMA)) {
            break;
        }
        parser.Accept(Tokens::NEWLINE);
    }
    return bits;
}

Token ReadChoice(Parser& parser, std::initializer_list<std::string_view> keywords) {
    for (const std::string_view keyword : keywords) {
        if (parser.Next == *FindKeyword(keyword)) {
            const Token choice = parser.Next;
            parser.Advance();
            return choice;
        }
    }
    parser.Fail();
}

std::vector<fileset::DirSpecItem> ReadDirectoryList(Parser& parser);

/// dir-item: a word alone, with a switch, or with a parenthesised sub-list. The word may be
/// followed by one line break, which may come before the "(" of its sub-list.
fileset::DirSpecItem ReadDirectoryItem(Parser& parser) {
    const Parser::Push word(parser, 1);
    fileset::DirSpecItem item{.Name = NameOf(ReadWord(parser))};
    item.SystemIndex = settings::Call.SystemIndex;
    if (parser.Next == Tokens::SWITCH_S || parser.Next == Tokens::SWITCH_F) {
        item.Mode = parser.Next == Tokens::SWITCH_S ? fileset::DirSpecMode::RECURSIVE
                                                    : fileset::DirSpecMode::KEEP_PATHS;
        parser.Reach(1);
        parser.Advance();
        return item;
    }
    // The tokens between the word and its sub-list.
    std::size_t opened = 0;
    bool open = false;
    if (parser.ShiftIf(Tokens::OPEN_PAREN, 1)) {
        open = true;
        opened = parser.ShiftIf(Tokens::NEWLINE, 2) ? 2 : 1;
    } else if (parser.ShiftIf(Tokens::NEWLINE, 1)) {
        open = parser.ShiftIf(Tokens::OPEN_PAREN, 2);
        opened = 2;
    }
    if (open) {
        const Parser::Push sublist(parser, opened);
        item.Mode = fileset::DirSpecMode::LISTED;
        item.SubItems = ReadDirectoryList(parser);
        // The sub-list, reduced to one symbol, and its ")".
        if (!parser.ShiftIf(Tokens::CLOSE_PAREN, 2)) {
            parser.Fail();
        }
    }
    // The item is complete: its system is the one in force now.
    item.SystemIndex = settings::Call.SystemIndex;
    return item;
}

/// dir-list: items joined by commas; a line break may follow each comma, and one may follow the
/// first item before the comma that continues the list. The list so far is one symbol, where the
/// first item was.
std::vector<fileset::DirSpecItem> ReadDirectoryList(Parser& parser) {
    std::vector<fileset::DirSpecItem> items;
    items.push_back(ReadDirectoryItem(parser));
    parser.ShiftIf(Tokens::NEWLINE, 2);
    while (parser.Next == Tokens::COMMA) {
        const Parser::Push list(parser, 2);
        parser.Advance();
        const Parser::Push afterComma(parser, parser.Next == Tokens::NEWLINE ? 1 : 0);
        parser.Accept(Tokens::NEWLINE);
        items.push_back(ReadDirectoryItem(parser));
    }
    return items;
}

/// Reads up to `count` more names where the next token can be one.
void ReadOptionalNames(Parser& parser, Operands& operands, int count) {
    for (int i = 0; i < count && IsWordToken(parser.Next); ++i) {
        ReadName(parser, operands);
    }
}

void ReadWords(Parser& parser, Operands& operands, int count) {
    for (int i = 0; i < count; ++i) {
        operands.Words.push_back(ReadWord(parser));
    }
}

/// IMPORT: a patch, an optional name in parentheses, and an optional list that needs no comma.
void ReadImportOperands(Parser& parser, Operands& operands) {
    ReadName(parser, operands);
    if (parser.Accept(Tokens::OPEN_PAREN)) {
        ReadName(parser, operands);
        parser.Expect(Tokens::CLOSE_PAREN);
        operands.HasEntryName = true;
    }
    if (IsWordToken(parser.Next)) {
        ReadNameList(parser, operands);
    }
}

void ReadRoot(Parser& parser, Operands& operands) {
    if (parser.Next != Tokens::ROOT) {
        parser.Fail();
    }
    operands.Root = parser.NextText;
    parser.Advance();
}

Operands ReadOperands(Parser& parser, OperandForm form) {
    Operands operands;
    switch (form) {
        case OperandForm::NONE:
            break;
        case OperandForm::NAME:
            ReadName(parser, operands);
            break;
        case OperandForm::OPTIONAL_NAME:
            ReadOptionalNames(parser, operands, 1);
            break;
        case OperandForm::NAME_LIST:
            ReadNameList(parser, operands);
            break;
        case OperandForm::TWO_NAMES:
            ReadName(parser, operands);
            ReadName(parser, operands);
            break;
        case OperandForm::ONE_TO_THREE_NAMES:
            ReadName(parser, operands);
            ReadOptionalNames(parser, operands, 2);
            break;
        case OperandForm::IMPORT:
            ReadImportOperands(parser, operands);
            break;
        case OperandForm::WORD:
            ReadWords(parser, operands, 1);
            break;
        case OperandForm::TWO_WORDS:
            ReadWords(parser, operands, 2);
            break;
        case OperandForm::NAME_THREE_WORDS:
            ReadName(parser, operands);
            ReadWords(parser, operands, 3);
            break;
        case OperandForm::TWO_OR_THREE_WORDS:
            ReadWords(parser, operands, 2);
            ReadWords(parser, operands, IsWordToken(parser.Next) ? 1 : 0);
            break;
        case OperandForm::ATTRIBUTES:
            operands.Bits = ReadBitList(parser, AttributeValue);
            break;
        case OperandForm::GROUPS:
            operands.Bits = ReadBitList(parser, GroupValue);
            break;
        case OperandForm::USER_LEVEL:
            operands.Choice = ReadChoice(parser, {"ADVANCED", "BACKUP", "BASIC", "NONE"});
            break;
        case OperandForm::CHARSET:
            operands.Choice = ReadChoice(parser, {"ANSI", "OEM"});
            break;
        case OperandForm::ROOT:
            ReadRoot(parser, operands);
            break;
        case OperandForm::DIRECTORIES:
            operands.Directories = ReadDirectoryList(parser);
            break;
    }
    return operands;
}

/// One statement, its keyword being the next token. False when the parse has ended.
bool ReadStatement(Parser& parser) {
    // Also a stray character or a token too long to read, wherever it stands.
    const Statement* statement = FindStatement(parser.Next);
    if (statement == nullptr) {
        parser.Fail();
    }
    const Parser::Push keyword(parser, 1);
    parser.Advance();
    const Operands operands = ReadOperands(parser, statement->Form);
    CarryOut(*statement, operands);
    if (statement->Form == OperandForm::DIRECTORIES) {
        return true;
    }
    if (parser.Next == Tokens::END) {
        return false;
    }
    if (parser.Next != Tokens::NEWLINE) {
        parser.Fail();
    }
    parser.Advance();
    return true;
}

}  // namespace

void ParseCommands(ScannerState& scanner) {
    Parser parser{.Scanner = scanner};
    parser.Advance();
    // The first line read becomes `lines`, which stays at the bottom of the stack from then on.
    std::optional<Parser::Push> lines;
    while (parser.Next != Tokens::END) {
        if (parser.Next == Tokens::NEWLINE) {
            parser.Advance();
        } else if (!ReadStatement(parser)) {
            return;
        }
        if (!lines) {
            lines.emplace(parser, 1);
        }
    }
}

void ReportParseError(const ScannerState& scanner) {
    std::string report = util::LoadMessage(util::MSG_PARSE_ERROR);
    report += '\n';
    report += scanner.Line;
    if (scanner.Line.empty() || scanner.Line.back() != '\n') {
        report += '\n';
    }
    const std::size_t read = std::min(scanner.LinePosition, scanner.Line.size());
    for (std::size_t i = 0; i < read; ++i) {
        report += scanner.Line[i] == '\t' ? '\t' : ' ';
    }
    report += "^\n";
    util::PrintHook(report);
    util::LogText(report);
    util::ExitHook(ParseErrorNumber);
}

}  // namespace kolvane::language
