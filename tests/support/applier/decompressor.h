// The applier's decoder of compressed entry data, written from the format alone: it shares nothing
// with the library's compressor, so that a round trip checks the stream, not the code against
// itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvane::test::applier {

/// The data of one compressed stream. None when the stream is malformed: a wrong start word, a code
/// that names no symbol, an escape for a known symbol, a match that breaks the length rules, a
/// stream cut short, padding that is not 0, or bytes after the padding.
std::optional<std::string> Decompress(std::string_view stream);

/// A literal has Distance 0 and Length 1; a match copies Length bytes from Distance bytes back.
struct Token {
    int Length = 1;
    int Distance = 0;
    bool operator==(const Token&) const = default;
};

/// The tokens of a stream, in order, for tests of how the compressor chooses them.
std::optional<std::vector<Token>> DecompressTokens(std::string_view stream);

}  // namespace kolvane::test::applier
