// The tests' applier of whole patches: what the separate applying program does to an installation,
// done to a tree held in memory. It is built on the applier's reader, decompressor and
// change-stream interpreter, shares nothing with the library, and is strict: a file it cannot
// find, a size or checksum that does not match, or data of the wrong length ends it.
//
// Where an entry's files stand: in the folder that the entry's directory id names in the header's
// directory list (its long-name form when the patch stores long names), else at the root. A file's
// name is its long name when the patch stores long names, else its 8.3 name. Names are looked up
// without regard to case, as Windows does.
//
// Byte ranges. An old file's checksum leaves out the bytes of its ranges, which the installation
// may hold as it likes (IGNORE, and RETAIN, whose bytes it keeps). A new file's bytes of a READ
// range come from the range's input file; those of a RETAIN range come from the old file through
// the change stream, which copies them as any other bytes: the entry cannot say where a RETAIN
// range stood in the old file, since the old side lists IGNORE and RETAIN ranges alike. A new
// file's checksum leaves out its READ and RETAIN bytes. The entry does not list the new file's
// IGNORE ranges, nor say whether its checksum leaves them out, so each form that the library
// gives it is accepted (see NewChecksumForms).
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
/// applying program resolves against several installed versions, are refused. `inputs` holds the
/// files from which READ ranges take their bytes, by their names (which the patch gives without
/// a folder).
Tree ApplyPatch(std::string_view patch, const Tree& oldTree, const Tree& inputs = {});

/// The path with its ASCII letters in upper case, and a tree with every path so, for comparing
/// with what an 8.3 patch names.
std::string UpperCasePath(std::string path);
Tree UpperCasePaths(const Tree& tree);

}  // namespace kolvane::test::applier
