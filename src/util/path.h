// File names and specifications taken apart. Only AnalyzePath looks beyond the text.
#pragma once

#include <optional>
#include <vector>

#include "platform/basics.h"

namespace kolvane::util {

/// Whether names are parsed and compared as long names, or as upper-case 8.3 names. It lasts for
/// the process, and is not the same as the option LongNamesInPatch.
extern bool LongNameMode;

namespace PathFlag {
inline constexpr u16 WILDCARD = 0x1;
inline constexpr u16 CUT = 0x2;     ///< a component was cut to 8.3 form
inline constexpr u16 PREFIX = 0x4;  ///< a drive, or the two backslashes of a UNC name
inline constexpr u16 ROOTED = 0x8;
}  // namespace PathFlag

struct PathComponent {
    u16 Flags = 0;  ///< WILDCARD and CUT
    FNString Name;
};

struct AnalyzedPath {
    u16 Flags = 0;
    FNString Text;  ///< the prefix, then the components joined by backslashes
    std::vector<PathComponent> Components;
};

/// None when the path is invalid.
std::optional<AnalyzedPath> ParsePath(FNStringView path);
/// The absolute form without "." and ".."; none when it climbs above the root.
std::optional<AnalyzedPath> AnalyzePath(const AnalyzedPath& path);

/// What follows the last backslash or colon.
FNStringView FNnamePart(FNStringView path);
/// The folder that holds the file: "." for a bare name, and "C:" for "C:\file".
FNString FNdirPart(FNStringView path);
/// The name part from its last period on; empty when it has none.
FNStringView FNextension(FNStringView path);
/// Puts a backslash between the two unless the folder ends in one, or in a colon.
FNString JoinPath(FNStringView folder, FNStringView name);

}  // namespace kolvane::util
