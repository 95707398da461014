// What the statement handlers share. Private to fileset.
#pragma once

#include <optional>

#include "fileset/claims.h"
#include "fileset/statements.h"

namespace kolvane::fileset {

/// The ranges that the open block's file statement carries; none outside a block.
settings::ByteHandlingLists BlockRanges();
bool BlockHasRanges();

/// The lists that a statement fills: the GROUP block's, or lists of its own.
class StatementLists {
public:
    explicit StatementLists(ClaimedFiles* group) : group_(group) {
        if (!group_) {
            own_.emplace();
        }
    }
    ClaimedFiles& Lists() { return group_ ? *group_ : *own_; }

private:
    ClaimedFiles* group_;
    std::optional<ClaimedFiles> own_;
};

/// Appends a claimed file to a side of the lists.
void AddClaimedFile(ClaimedFiles& lists, settings::Side side, ExistingPos file, FNStringView spec,
                    MatchFlags flags, const settings::ByteHandlingLists& ranges = {});

/// Makes an action of one file alone.
void CreateSingleAction(ActionCode code, settings::Side side, ExistingPos file, FNStringView spec,
                        MatchFlags flags, const settings::ByteHandlingLists& ranges = {});

/// Fatal warning 34: an earlier claim keeps a file from its GROUP block.
void WarnCannotGroup(ExistingPos file);

}  // namespace kolvane::fileset
