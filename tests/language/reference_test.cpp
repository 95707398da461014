// The command-language reference against the keyword and statement tables: every keyword has
// exactly one row, a statement's row says where it may stand as the statement table does, and
// no row names a keyword that does not exist.
//
// The rows are those of the reference's tables whose first header cell is "statement" (one row
// per statement or on/off pair) or "word" (the operand words). Each keyword is the first word
// of a code span in a row's first cell; the second cell of a statement row reads "anywhere",
// "outside", "block" or "system", followed by ", not in history" where a history build refuses
// the statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "language/scanner.h"
#include "language/statements.h"

namespace kolvane::language {
namespace {

enum class TableKind { OTHER, STATEMENTS, WORDS };

struct Row {
    TableKind Kind = TableKind::OTHER;
    std::vector<std::string> Keywords;
    std::string Where;
    int Line = 0;
};

std::string Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

/// The cells of a table line "| a | b |".
std::vector<std::string> Cells(std::string_view line) {
    std::vector<std::string> cells;
    line.remove_prefix(1);
    for (std::size_t bar; (bar = line.find('|')) != std::string_view::npos;) {
        cells.push_back(Trimmed(line.substr(0, bar)));
        line.remove_prefix(bar + 1);
    }
    return cells;
}

/// The first word of every code span of a cell.
std::vector<std::string> SpanKeywords(std::string_view cell) {
    std::vector<std::string> words;
    for (std::size_t open; (open = cell.find('`')) != std::string_view::npos;) {
        const std::size_t close = cell.find('`', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view span = cell.substr(open + 1, close - open - 1);
        words.emplace_back(span.substr(0, span.find(' ')));
        cell.remove_prefix(close + 1);
    }
    return words;
}

std::vector<Row> ReferenceRows(std::istream& text) {
    std::vector<Row> rows;
    std::string line;
    std::string previous;
    TableKind kind = TableKind::OTHER;
    for (int number = 1; std::getline(text, line); ++number, previous = line) {
        if (!line.starts_with("|")) {
            kind = TableKind::OTHER;
            continue;
        }
        if (line.starts_with("|---")) {
            const std::string header = Cells(previous).at(0);
            kind = header == "statement" ? TableKind::STATEMENTS
                   : header == "word"    ? TableKind::WORDS
                                         : TableKind::OTHER;
            continue;
        }
        const std::vector<std::string> cells = Cells(line);
        if (kind == TableKind::OTHER || cells.size() < 2) {
            continue;
        }
        rows.push_back(
            {.Kind = kind, .Keywords = SpanKeywords(cells[0]), .Where = cells[1], .Line = number});
    }
    return rows;
}

std::string PlaceText(const Statement& statement) {
    constexpr std::pair<Place, std::string_view> names[] = {{Place::ANYWHERE, "anywhere"},
                                                            {Place::OUTSIDE_BLOCK, "outside"},
                                                            {Place::INSIDE_BLOCK, "block"},
                                                            {Place::INSIDE_SYSTEM, "system"}};
    std::string text;
    for (const auto& [place, name] : names) {
        if (place == statement.Where) {
            text = name;
        }
    }
    return statement.HistoryRule ? text + ", not in history" : text;
}

/// What is wrong with the reference, one line per fault; empty when it fits the tables.
std::vector<std::string> Faults(std::istream& reference) {
    std::vector<std::string> faults;
    std::map<std::string, int> documented;
    for (const Row& row : ReferenceRows(reference)) {
        const std::string at = "line " + std::to_string(row.Line) + ": ";
        if (row.Keywords.empty()) {
            faults.push_back(at + "a row without a keyword");
        }
        for (const std::string& keyword : row.Keywords) {
            const std::optional<Token> token = FindKeyword(keyword);
            if (!token || keyword != Keywords[static_cast<std::size_t>(*token)]) {
                faults.push_back(at + "'" + keyword + "' is no keyword in capitals");
                continue;
            }
            if (const auto [earlier, added] = documented.emplace(keyword, row.Line); !added) {
                faults.push_back(at + keyword + " has a row already, at line " +
                                 std::to_string(earlier->second));
            }
            const Statement* statement = FindStatement(*token);
            if ((statement != nullptr) != (row.Kind == TableKind::STATEMENTS)) {
                faults.push_back(at + keyword +
                                 (statement ? " is a statement" : " is only an operand word"));
            } else if (statement && row.Where != PlaceText(*statement)) {
                faults.push_back(at + keyword + " stands '" + PlaceText(*statement) + "', not '" +
                                 row.Where + "'");
            }
        }
    }
    for (const std::string_view keyword : Keywords) {
        if (!documented.contains(std::string(keyword))) {
            faults.push_back(std::string(keyword) + " is missing");
        }
    }
    return faults;
}

TEST(LanguageReference, DocumentsEveryKeywordWhereItMayStand) {
    std::ifstream reference(KOLVANE_LANGUAGE_REFERENCE);
    ASSERT_TRUE(reference) << KOLVANE_LANGUAGE_REFERENCE;
    EXPECT_EQ(Faults(reference), std::vector<std::string>{});
}

// The check itself, on a small reference with the faults that it must find.
TEST(LanguageReference, FindsWhatIsMissingOrWrong) {
    const std::string header = "| statement | where | effect |\n|---|---|---|\n";
    std::stringstream wrong(header +
                            "| `ADD list` | anywhere | adds |\n"             // the history rule
                            "| `ADD list` | anywhere, not in history | |\n"  // twice
                            "| `ADDX` | anywhere | |\n"                      // no keyword
                            "| `ANSI` | anywhere | |\n"                      // an operand word
                            "\n| word | of |\n|---|---|\n"
                            "| `DELETE` | x |\n");  // a statement
    const std::vector<std::string> faults = Faults(wrong);
    const auto found = [&](std::string_view text) {
        return std::ranges::any_of(faults,
                                   [&](const std::string& f) { return f.find(text) != f.npos; });
    };
    EXPECT_TRUE(found("line 3: ADD stands 'anywhere, not in history', not 'anywhere'"));
    EXPECT_TRUE(found("line 4: ADD has a row already, at line 3"));
    EXPECT_TRUE(found("line 5: 'ADDX' is no keyword"));
    EXPECT_TRUE(found("line 6: ANSI is only an operand word"));
    EXPECT_TRUE(found("line 10: DELETE is a statement"));
    EXPECT_TRUE(found("WORKFILE is missing"));
    EXPECT_FALSE(found("ADD is missing"));
    EXPECT_EQ(faults.size(), 5 + Keywords.size() - 3) << "every keyword but ADD, ANSI and DELETE";
}

}  // namespace
}  // namespace kolvane::language
