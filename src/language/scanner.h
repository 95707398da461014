// The command file's line reader and scanner.
//
// The reader hands out the command text one byte at a time, from lines of at most 255 bytes; after
// the end of the file it hands out 0x1A for ever. The scanner cuts that text into tokens, the
// longest match winning. All its buffers are fixed: one line, one token and the window that holds
// the token being read, so a token of more than MaxTokenLength bytes cannot be read.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/basics.h"

namespace kolvane::language {

/// The keywords of the command language, in alphabetical order. A keyword's token is its index.
inline constexpr std::array<std::string_view, 162> Keywords = {"ADD",
                                                               "ADDONCHANGE",
                                                               "ADDTODIR",
                                                               "ADDWITHFILE",
                                                               "ADVANCED",
                                                               "ALLOWBIND",
                                                               "ALLOWDUPLICATES",
                                                               "ALLOWSPLIT",
                                                               "ANSI",
                                                               "ATTRIBUTE",
                                                               "AUTOMATCH",
                                                               "BACKUP",
                                                               "BASIC",
                                                               "BEGINFILE",
                                                               "BEGINSYSTEM",
                                                               "CHARSET",
                                                               "CHECKATTRIBUTE",
                                                               "CHECKTIMEDATE",
                                                               "COMMENT",
                                                               "COMPRESS",
                                                               "CONFIRM",
                                                               "CREATESUBDIR",
                                                               "DELDIRONCONFLICT",
                                                               "DELDIRONMT",
                                                               "DELETE",
                                                               "DOAFTER",
                                                               "DOAFTERALL",
                                                               "DOBEFORE",
                                                               "DOBEFOREALL",
                                                               "DOCFILE",
                                                               "ECHO",
                                                               "ENDFILE",
                                                               "ENDSYSTEM",
                                                               "ERRORFILE",
                                                               "FILE",
                                                               "GROUP",
                                                               "GROUP0",
                                                               "GROUP1",
                                                               "GROUP2",
                                                               "GROUP3",
                                                               "GROUP4",
                                                               "GROUP5",
                                                               "GROUP6",
                                                               "GROUP7",
                                                               "GROUP8",
                                                               "GROUP9",
                                                               "HELP",
                                                               "HIDDEN",
                                                               "HISTORY",
                                                               "IGNORE",
                                                               "IGNOREBYTES",
                                                               "IGNORECKSUM",
                                                               "IGNOREDIRINFO",
                                                               "IGNOREMISSING",
                                                               "IGNORESHORTNAME",
                                                               "IMPORT",
                                                               "INPLACE",
                                                               "LOGBLDERRS",
                                                               "LONGNAMES",
                                                               "MAINTENANCE",
                                                               "MEMBERSHIP",
                                                               "MESSAGE",
                                                               "MSIDATABASE",
                                                               "MSIFILE",
                                                               "NAME",
                                                               "NEWDIR",
                                                               "NEWIGNORE",
                                                               "NOADDONCHANGE",
                                                               "NOALLOWDUPLICATES",
                                                               "NOALLOWSPLIT",
                                                               "NOAUTOMATCH",
                                                               "NOBACKUP",
                                                               "NOCHECKATTRIBUTE",
                                                               "NOCHECKTIMEDATE",
                                                               "NOCOMPRESS",
                                                               "NOCONFIRM",
                                                               "NOCREATESUBDIR",
                                                               "NODELDIRONCONFLICT",
                                                               "NODELDIRONMT",
                                                               "NODOCFILE",
                                                               "NOECHO",
                                                               "NOERRORFILE",
                                                               "NOHISTORY",
                                                               "NOIGNORECKSUM",
                                                               "NOIGNOREDIRINFO",
                                                               "NOIGNOREMISSING",
                                                               "NOIGNORESHORTNAME",
                                                               "NOLOGBLDERRS",
                                                               "NOLONGNAMES",
                                                               "NOMESSAGE",
                                                               "NOMSIFILE",
                                                               "NONE",
                                                               "NOPARTIAL",
                                                               "NOPATCHFILE",
                                                               "NOPATCHWARNINGS",
                                                               "NOPATHSEARCH",
                                                               "NORECURSIVE",
                                                               "NORECYCLEBIN",
                                                               "NOSELFREG",
                                                               "NOSELFREGWARNINGS",
                                                               "NOSHAREDFILE",
                                                               "NOSUBDIRSEARCH",
                                                               "NOTESTPATCHES",
                                                               "NOTZCHECK",
                                                               "NOUNDO",
                                                               "NOUNICODE",
                                                               "NOUPDATETIMESTAMP",
                                                               "NOWARNINGS",
                                                               "OEM",
                                                               "OLDDIR",
                                                               "OLDIGNORE",
                                                               "OUTPUT",
                                                               "PARTIAL",
                                                               "PASSWORD",
                                                               "PATCHFILE",
                                                               "PATCHFORMAT",
                                                               "PATCHQUIET",
                                                               "PATCHVERBOSE",
                                                               "PATCHWARNINGS",
                                                               "PATHSEARCH",
                                                               "PREREGSCRIPT",
                                                               "QUIET",
                                                               "RADIX",
                                                               "READBYTES",
                                                               "READONLY",
                                                               "RECURSIVE",
                                                               "RECYCLEBIN",
                                                               "REGSCRIPT",
                                                               "RENAME",
                                                               "RETAINBYTES",
                                                               "RFILE",
                                                               "RIGNORE",
                                                               "RNEWIGNORE",
                                                               "ROLDIGNORE",
                                                               "ROOTBASE",
                                                               "ROOTKEY",
                                                               "SECURITY",
                                                               "SELFREG",
                                                               "SELFREGWARNINGS",
                                                               "SHAREABLE",
                                                               "SHAREDFILE",
                                                               "SPEED",
                                                               "SQUEEZE",
                                                               "SUBDIRSEARCH",
                                                               "SYSTEM",
                                                               "SYSTEMBASE",
                                                               "SYSTEMKEY",
                                                               "SYSTEMKEYBASE",
                                                               "SYSTEMNAME",
                                                               "SYSTEMTAG",
                                                               "TEMPDIR",
                                                               "TEMPFILE",
                                                               "TESTPATCHES",
                                                               "TYPE",
                                                               "TZCHECK",
                                                               "UNDO",
                                                               "UNICODE",
                                                               "UNIQUE",
                                                               "UPDATETIMESTAMP",
                                                               "USERLEVEL",
                                                               "VERBOSE",
                                                               "WORKFILE"};

/// A keyword's index in Keywords, or one of the tokens that follow them.
using Token = i32;

namespace Tokens {
inline constexpr Token KEYWORD_COUNT = static_cast<Token>(Keywords.size());
inline constexpr Token WORD = KEYWORD_COUNT;
inline constexpr Token ROOT = WORD + 1;
inline constexpr Token SWITCH_S = WORD + 2;
inline constexpr Token SWITCH_F = WORD + 3;
inline constexpr Token COMMA = WORD + 4;
inline constexpr Token OPEN_PAREN = WORD + 5;
inline constexpr Token CLOSE_PAREN = WORD + 6;
inline constexpr Token NEWLINE = WORD + 7;
inline constexpr Token END = WORD + 8;
/// The scanner cannot go on: a stray character, or a token too long for the window.
inline constexpr Token END_OF_INPUT = -1;
}  // namespace Tokens

/// The keyword's token; none for a text that is no keyword. Letters may be in any case.
std::optional<Token> FindKeyword(std::string_view text);
constexpr bool IsKeyword(Token token) {
    return token >= 0 && token < Tokens::KEYWORD_COUNT;
}

/// The next line of the command file with its line feed, at most `limit` bytes of it; none at the
/// end of the file.
using LineSource = std::function<std::optional<std::string>(std::size_t limit)>;

/// The scanner's buffers: the line read and the token's text, each with room for a terminator,
/// and the window of bytes read ahead while a token is cut. Their sizes decide where a long line
/// is split and a long token cut or refused, so they are part of the language.
inline constexpr std::size_t LineCapacity = 256;
inline constexpr std::size_t WindowCapacity = 260;
inline constexpr std::size_t TokenCapacity = 256;
/// The longest token that fits the window beside the character that ends it.
inline constexpr std::size_t MaxTokenLength = WindowCapacity - 1;

inline constexpr u8 EndOfFileByte = 0x1A;

/// The reader and scanner of one command-file run.
struct ScannerState {
    LineSource NextLine;
    /// The line being read, as the parse-error report shows it.
    std::string Line;
    /// How many bytes of Line have been handed out.
    std::size_t LinePosition = 0;
    bool AtEndOfFile = false;

    /// Bytes read ahead of the token being cut, which the next token starts with.
    std::string Lookahead;
    /// The text of the last keyword, word, root or switch: at most TokenCapacity - 1 bytes.
    std::string TokenText;
};

/// The next byte of the command text; 0x1A once the file is exhausted, and on every later call.
u8 ReadCommandChar(ScannerState& state);

/// The next token, leaving its text in state.TokenText where it carries one.
Token ReadToken(ScannerState& state);

}  // namespace kolvane::language
