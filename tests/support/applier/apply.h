// The tests' applier of whole patches: what the separate applying program does to an installation,
// done to a tree held in memory. It is built on the applier's reader, decompressor and
// change-stream interpreter, shares nothing with the library, and is strict: a file it cannot
// find, a size or checksum that does not match, or data of the wrong length ends it.
//
// Where an entry's files stand: in the folder that the entry's directory id names in the header's
// directory list (its long-name form when the patch stores long names), else at the root. A file's
// name is its long name when the patch stores long names, else its 8.3 name. Names are looked up
// without regard to case, as Windows does.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "support/applier/patch_reader.h"
#include "support/sandbox.h"

namespace kolvane::test::applier {

/// The file checksum of the format: the bytes of the ranges [position, position + length) given
/// in `excluded` count as zero.
std::array<std::uint8_t, 10> FileChecksum(std::string_view bytes,
                                          const std::vector<Range>& excluded = {});

/// The tree that applying `patch` to `oldTree` gives. Throws FormatError, saying which entry and
/// why, when the patch cannot be read or does not fit the tree. History entries, which the
/// applying program resolves against several installed versions, are refused.
Tree ApplyPatch(std::string_view patch, const Tree& oldTree);

/// The path with its ASCII letters in upper case, and a tree with every path so, for comparing
/// with what an 8.3 patch names.
std::string UpperCasePath(std::string path);
Tree UpperCasePaths(const Tree& tree);

}  // namespace kolvane::test::applier
