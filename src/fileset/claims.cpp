// The claim rules: an explicit name beats a wildcard, a more specific wildcard a less specific one,
// a specification that fixes the folder an equally specific one that does not, and of two that
// still tie the earlier keeps the file.
#include "fileset/claims.h"
#include "fileset/actions_store.h"
#include "fileset/existing_store.h"
#include "util/file_spec.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::fileset {

namespace {

constexpr std::string_view Module = "BUILD/ACTIONS";

Claim BetweenWildcards(FNStringView asking, const FileEntry& holder, MatchFlags flags,
                       ClaimMode mode, FNStringView spec, ExistingPos file) {
    switch (util::CompareFileSpecs(asking, holder.SpecName)) {
        case util::SpecOrder::FIRST_NARROWER:
            return Claim::TAKE;
        case util::SpecOrder::SECOND_NARROWER:
            return Claim::EARLIER_STANDS;
        case util::SpecOrder::UNDECIDED:
        // A long name and an 8.3 name of one file can match patterns that share no name, such as
        // *.html and *.htm: that is no more decided than two equal patterns.
        case util::SpecOrder::DISJOINT:
            break;
    }
    if (flags.MatchAnyDir && !holder.Flags.MatchAnyDir) {
        return Claim::EARLIER_STANDS;
    }
    if (!flags.MatchAnyDir && holder.Flags.MatchAnyDir) {
        return Claim::TAKE;
    }
    if (mode != ClaimMode::IMPORTING) {
        util::PrintWarning(util::WARN_WILDCARD_CONFLICT, {spec, ExistingFullPathLong(file)});
    }
    return Claim::CONFLICT;
}

}  // namespace

ActionPos HolderOf(ExistingPos file) {
    return LoadOther(file).ActionPos;
}

Claim ResolveSpecPrecedence(ExistingPos file, ClaimMode mode, FNStringView spec, MatchFlags flags) {
    const auto parsed = util::ParsePath(spec);
    util::Require(parsed && !parsed->Components.empty(), Module);
    const FNString& asking = parsed->Components.back().Name;
    if (file == SXNone) {
        return Claim::TAKE;
    }
    const ActionPos holderPos = HolderOf(file);
    if (holderPos == SXNone) {
        return Claim::TAKE;
    }
    const FileEntry holder = LoadFileEntry(holderPos);
    const ActionEntry action = LoadAction(holder.Owner);
    util::Require(action.EntryType == SlotType::ACTION_ENTRY, Module);
    if (mode == ClaimMode::IGNORING && action.Code == ActionCode::ACTION_IGNORE) {
        return Claim::TAKE;
    }
    if (flags.MatchWildcard) {
        if (!holder.Flags.MatchWildcard) {
            return Claim::EARLIER_STANDS;
        }
        return BetweenWildcards(asking, holder, flags, mode, spec, file);
    }
    if (holder.Flags.MatchWildcard) {
        return Claim::TAKE;
    }
    if (mode != ClaimMode::IMPORTING) {
        util::PrintFatalWarning(util::WARN_SPEC_CONFLICT, {spec, ExistingFullPathLong(file)});
    }
    return Claim::CONFLICT;
}

}  // namespace kolvane::fileset
