// Resolves file specifications against the trees.
#pragma once

#include <functional>

#include "fileset/existing.h"
#include "util/path.h"

namespace kolvane::fileset {

/// How loosely a specification matched a file; it decides between competing statements.
struct MatchFlags {
    bool MatchAnyDir = false;    ///< the file's folder was not spelled out
    bool MatchWildcard = false;  ///< its name was not
};

/// Called for files only. It may claim the file, and start another walk.
using ExistingMatchCallback = std::function<void(ExistingPos file, MatchFlags flags)>;

/// Returns the number of files reported.
u32 WalkExistingTree(const util::AnalyzedPath& spec, settings::Side side,
                     const ExistingMatchCallback& report);

/// Reports the files of `otherSide` that have the same path below their root as `file`.
u32 ForEachExistingMatch(ExistingPos file, settings::Side otherSide,
                         const ExistingMatchCallback& report);

}  // namespace kolvane::fileset
