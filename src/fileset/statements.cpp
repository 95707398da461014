// ADD, DELETE, the IGNORE forms, RENAME and TEMPFILE: statements that name files one side at a
// time. ADD and DELETE are twins that differ only in the side they walk.
#include "fileset/existing_store.h"
#include "fileset/statement_support.h"
#include "settings/options.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/path_search.h"
#include "util/text.h"

namespace kolvane::fileset {

namespace {

using settings::Block;
using settings::Side;

/// Where TEMPFILE looks for a file named without a root.
constexpr FNStringView TempFileSearch = u"C|P|EPATH";

std::optional<util::AnalyzedPath> ParseSpec(FNStringView spec) {
    auto parsed = util::ParsePath(spec);
    if (!parsed) {
        util::PrintFatalWarning(util::WARN_INVALID_SPEC, {spec});
    }
    return parsed;
}

/// The file with the same path on the other side of an added or deleted file is held by an
/// action that writes nothing, as weakly as a claim can be.
void HoldTwin(ExistingPos twin, Side side, FNStringView spec) {
    const MatchFlags weakest{.MatchAnyDir = true, .MatchWildcard = true};
    if (ResolveSpecPrecedence(twin, ClaimMode::IGNORING, spec, weakest) == Claim::TAKE) {
        ClaimedFiles lists;
        lists.OfBlock = false;
        AddClaimedFile(lists, settings::OtherSide(side), twin, spec, weakest);
        CreateAction(ActionCode::ACTION_IGNORE, lists);
    }
}

/// ADD walks the new side, DELETE the old one.
void ProcessOneSidedList(Specs specs, ClaimedFiles* group, Side side) {
    const util::Warning twinWarning =
        side == settings::NEW ? util::WARN_ADDED_FILE_IS_OLD : util::WARN_DELETED_FILE_IS_NEW;
    for (const FNString& spec : specs) {
        bool matchedBefore = false;
        bool warned = false;
        const auto parsed = ParseSpec(spec);
        if (!parsed) {
            continue;
        }
        const u32 matches =
            WalkExistingTree(*parsed, side, [&](ExistingPos file, MatchFlags flags) {
                if (BlockHasRanges() && (flags.MatchWildcard || matchedBefore) && !warned) {
                    util::PrintFatalWarning(util::WARN_SPEC_NOT_EXPLICIT, {spec});
                    warned = true;
                }
                matchedBefore = true;
                switch (ResolveSpecPrecedence(file, ClaimMode::PLAIN, spec, flags)) {
                    case Claim::CONFLICT:
                        return;
                    case Claim::EARLIER_STANDS:
                        if (group) {
                            WarnCannotGroup(file);
                        }
                        return;
                    case Claim::TAKE:
                        break;
                }
                if (group) {
                    AddClaimedFile(*group, side, file, spec, flags, BlockRanges());
                } else {
                    CreateSingleAction(ActionCode::ACTION_COMPARE, side, file, spec, flags,
                                       BlockRanges());
                }
                ForEachExistingMatch(
                    file, settings::OtherSide(side), [&](ExistingPos twin, MatchFlags) {
                        util::PrintWarning(twinWarning, {ExistingFullPathLong(file)});
                        HoldTwin(twin, side, spec);
                    });
            });
        if (matches == 0) {
            util::PrintWarning(util::WARN_NO_FILES_FOUND, {spec});
        }
    }
}

struct RenameSide {
    ExistingPos File = SXNone;
    MatchFlags Flags;
    u32 Count = 0;
};

RenameSide FindRenamed(const FNString& spec, Side side) {
    RenameSide found;
    const auto parsed = ParseSpec(spec);
    if (!parsed) {
        return found;
    }
    found.Count = WalkExistingTree(*parsed, side, [&](ExistingPos file, MatchFlags flags) {
        if (found.File == SXNone) {
            found.File = file;
            found.Flags = flags;
        }
    });
    if (found.Count == 0) {
        util::PrintWarning(util::WARN_NO_FILES_FOUND, {spec});
    } else if (found.Count > 1) {
        util::PrintWarning(util::WARN_RENAME_AMBIGUOUS, {spec});
    }
    return found;
}

bool IsWildcardPath(const util::AnalyzedPath& path) {
    if (HasAny(path.Flags, util::PathFlag::WILDCARD)) {
        return true;
    }
    for (const util::PathComponent& component : path.Components) {
        if (HasAny(component.Flags, util::PathFlag::WILDCARD)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool BlockHasRanges() {
    return Block.InsideFileBlock && !Block.PendingByteHandling.IsEmpty();
}

settings::ByteHandlingLists BlockRanges() {
    return BlockHasRanges() ? Block.PendingByteHandling : settings::ByteHandlingLists{};
}

void AddClaimedFile(ClaimedFiles& lists, Side side, ExistingPos file, FNStringView spec,
                    MatchFlags flags, const settings::ByteHandlingLists& ranges) {
    AppendFileListEntry(
        lists, side,
        {.Existing = file, .Name = FNString(spec), .Flags = flags, .ByteHandling = ranges});
}

void CreateSingleAction(ActionCode code, Side side, ExistingPos file, FNStringView spec,
                        MatchFlags flags, const settings::ByteHandlingLists& ranges) {
    ClaimedFiles lists;
    AddClaimedFile(lists, side, file, spec, flags, ranges);
    CreateAction(code, lists);
}

void WarnCannotGroup(ExistingPos file) {
    util::PrintFatalWarning(util::WARN_CANNOT_GROUP, {ExistingFullPathLong(file)});
}

void ProcessAddList(Specs specs, ClaimedFiles* group) {
    ProcessOneSidedList(specs, group, settings::NEW);
}

void ProcessDeleteList(Specs specs, ClaimedFiles* group) {
    ProcessOneSidedList(specs, group, settings::OLD);
}

void IgnoreFiles(std::span<const Side> sides, Specs specs) {
    for (const FNString& spec : specs) {
        if (Block.InsideFileBlock && (Block.GroupMode || BlockHasRanges())) {
            util::PrintFatalWarning(util::WARN_IGNORE_IN_GROUP, {spec});
            continue;
        }
        const auto parsed = ParseSpec(spec);
        if (!parsed) {
            continue;
        }
        u32 matches = 0;
        for (const Side side : sides) {
            matches += WalkExistingTree(*parsed, side, [&](ExistingPos file, MatchFlags flags) {
                if (ResolveSpecPrecedence(file, ClaimMode::IGNORING, spec, flags) == Claim::TAKE) {
                    CreateSingleAction(ActionCode::ACTION_IGNORE, side, file, spec, flags);
                }
            });
        }
        if (matches == 0) {
            util::PrintWarning(util::WARN_NO_FILES_FOUND, {spec});
        }
    }
}

void ProcessRename(const FNString& oldSpec, const FNString& newSpec, ClaimedFiles* group) {
    const settings::PerSide<RenameSide> found = {FindRenamed(oldSpec, settings::OLD),
                                                 FindRenamed(newSpec, settings::NEW)};
    if (found[settings::OLD].Count != 1 || found[settings::NEW].Count != 1) {
        return;
    }
    const settings::PerSide<const FNString*> specs = {&oldSpec, &newSpec};
    StatementLists lists(group);
    bool ok = true;
    for (const Side side : settings::BothSides) {
        const RenameSide& match = found[side];
        switch (ResolveSpecPrecedence(match.File, ClaimMode::PLAIN, *specs[side], match.Flags)) {
            case Claim::CONFLICT:
                ok = false;
                break;
            case Claim::EARLIER_STANDS:
                if (group) {
                    WarnCannotGroup(match.File);
                }
                ok = false;
                break;
            case Claim::TAKE:
                AddClaimedFile(lists.Lists(), side, match.File, *specs[side], match.Flags,
                               BlockRanges());
                break;
        }
    }
    if (!group && ok) {
        CreateAction(ActionCode::ACTION_COMPARE, lists.Lists());
    }
}

void ProcessTempFiles(Specs names) {
    for (const FNString& name : names) {
        CreateTempFileAction(name);
    }
}

std::optional<swapix::SXAddress> CreateTempFileAction(const FNString& name) {
    const auto parsed = ParseSpec(name);
    if (!parsed) {
        return std::nullopt;
    }
    if (IsWildcardPath(*parsed)) {
        util::PrintFatalWarning(util::WARN_SPEC_NOT_EXPLICIT, {name});
        return std::nullopt;
    }
    FNString path = name;
    const bool found = HasAny(parsed->Flags, util::PathFlag::ROOTED)
                           ? util::IsExistingFile(path)
                           : util::PathSearch(path, TempFileSearch);
    if (!found) {
        util::PrintFatalWarning(util::WARN_NO_FILES_FOUND, {path});
        return std::nullopt;
    }
    ClaimedFiles lists;
    AppendFileListEntry(lists, settings::NEW, {.Existing = SXNone, .Name = path});
    return CreateAction(ActionCode::ACTION_TEMP, lists);
}

}  // namespace kolvane::fileset
