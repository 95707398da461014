// Decides which of two statements that match a file gets it.
#pragma once

#include "fileset/matching.h"

namespace kolvane::fileset {

enum class ClaimMode {
    PLAIN,
    IGNORING,  ///< always takes a file that is merely ignored
    IMPORTING  ///< gives no warnings
};

enum class Claim { CONFLICT, EARLIER_STANDS, TAKE };

/// Changes nothing: the file moves when the asking statement's action is made.
Claim ResolveSpecPrecedence(ExistingPos file, ClaimMode mode, FNStringView spec, MatchFlags flags);

}  // namespace kolvane::fileset
