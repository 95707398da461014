// The grammar of the command language. Each statement is carried out the moment it is complete,
// before the token after its terminator is read; the first END (";" or the end of the file) ends
// the parse.
#pragma once

#include "language/scanner.h"

namespace kolvane::language {

/// The parse stack of the grammar holds 200 entries; this parser counts the nesting of directory
/// sub-lists and the length of lists against the same bound.
inline constexpr std::size_t ParseStackDepth = 200;

/// Reads the whole command file. A syntax error ends the call with error 37.
void ParseCommands(ScannerState& scanner);

/// Shows the line read so far with a caret under the first character not yet read, and ends the
/// call with error 37.
[[noreturn]] void ReportParseError(const ScannerState& scanner);

}  // namespace kolvane::language
