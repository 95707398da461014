// The statements of the command language: one row of the table for each, with what the parser
// must read after the keyword, where the statement may stand, and what it does.
#pragma once

#include <string>
#include <vector>

#include "fileset/scan.h"
#include "language/scanner.h"

namespace kolvane::language {

/// What follows the keyword.
enum class OperandForm : u8 {
    NONE,
    NAME,
    OPTIONAL_NAME,
    WORD,
    NAME_LIST,
    TWO_NAMES,
    ONE_TO_THREE_NAMES,
    IMPORT,  ///< a name, a name in parentheses, then a list, the last two optional
    TWO_WORDS,
    NAME_THREE_WORDS,
    TWO_OR_THREE_WORDS,
    ATTRIBUTES,
    GROUPS,
    USER_LEVEL,
    CHARSET,
    ROOT,
    DIRECTORIES
};

/// Where a statement may stand; elsewhere it is ignored after a fatal warning.
enum class Place : u8 { ANYWHERE, OUTSIDE_BLOCK, INSIDE_BLOCK, INSIDE_SYSTEM };

/// The operands that the parser read, in their order.
struct Operands {
    /// Every word as written, names included.
    std::vector<std::string> Words;
    /// The names, converted to wide text.
    std::vector<FNString> Names;
    /// IMPORT: whether a name in parentheses was given, which is then Names[1].
    bool HasEntryName = false;
    /// The OR of an attribute or group list.
    u16 Bits = 0;
    /// The keyword operand of USERLEVEL and CHARSET.
    Token Choice = Tokens::END_OF_INPUT;
    /// The text of a ROOT token.
    std::string Root;
    std::vector<fileset::DirSpecItem> Directories;
};

/// The flag word that a statement sets or clears a bit of.
enum class FlagWord : u8 {
    NO_FLAG,
    BEHAVIOUR,   ///< the block's pair inside a file block, the default outside
    BEHAVIOUR2,  ///< the same for the second behaviour word
    PATCH_FLAGS,
    PATCH_FLAGS2
};

struct Statement;
using StatementEffect = void (*)(const Statement& statement, const Operands& operands);

/// One row of the statement table. The fields are ordered to pack; the constructor takes them in
/// the order in which the table reads best.
struct Statement {
    constexpr Statement(std::string_view keyword, OperandForm form, Place where, bool historyRule,
                        StatementEffect effect, FlagWord word = FlagWord::NO_FLAG, u16 bit = 0,
                        bool on = true, std::string_view shownAs = {})
        : Keyword(keyword),
          ShownAs(shownAs),
          Effect(effect),
          Bit(bit),
          Form(form),
          Where(where),
          HistoryRule(historyRule),
          Word(word),
          On(on) {}

    std::string_view Keyword;
    /// How warnings name the statement, where that is not its keyword.
    std::string_view ShownAs;
    StatementEffect Effect;
    /// For the effects that set or clear one bit: which, where, and to what.
    u16 Bit;
    OperandForm Form;
    Place Where;
    /// Refused in a history build.
    bool HistoryRule;
    FlagWord Word;
    bool On;
};

/// The row of a keyword; none for the keywords that are only operands.
const Statement* FindStatement(Token keyword);

/// Applies the history and place rules, then the effect.
void CarryOut(const Statement& statement, const Operands& operands);

/// The values of attribute and group keywords in their lists; none for other tokens.
std::optional<u16> AttributeValue(Token token);
std::optional<u16> GroupValue(Token token);

/// The name as a word of the command file becomes it: in the code page of the file functions.
FNString NameOf(std::string_view word);

}  // namespace kolvane::language
