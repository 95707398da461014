// Resolves a parsed specification against one side's trees.
//
// Explicit names are found by tree lookups; only wildcard components walk a folder's children,
// and a one-component wildcard walks the side's name index instead of the folders. Each walk is a
// value of its own, so a walk that a callback starts leaves the outer one intact.
#include "fileset/matching.h"
#include "fileset/existing_store.h"
#include "settings/options.h"
#include "util/file_spec.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/text.h"

namespace kolvane::fileset {

namespace {

constexpr std::string_view Module = "BUILD/EXISTDIR";

// An entry marked NoIndex belongs to every system; any other index must equal the one in
// settings::Call. Roots are tested when a walk starts from them, and files taken from wildcard
// name chains are tested one by one, since those are not reached through a root.
bool BelongsToCurrentSystem(u16 systemIndex) {
    return systemIndex == settings::NoIndex || systemIndex == settings::Call.SystemIndex;
}

/// A trailing period names a file without extension.
void PrepareComponents(util::AnalyzedPath& spec) {
    for (util::PathComponent& component : spec.Components) {
        FNString& name = component.Name;
        // Explicit compares "." and ".." literally, so they must keep their periods. Other names
        // lose exactly one: "README." becomes "README" and "*." becomes "*".
        if (name != u"." && name != u".." && !name.empty() && name.back() == u'.') {
            name.pop_back();
        }
    }
}

bool IsWild(const util::PathComponent& component) {
    return HasAny(component.Flags, util::PathFlag::WILDCARD);
}

// Holds references only, so the specification and the callback must outlive it. The position in
// the tree travels in the parameters, and Reported is the only state that changes during a walk.
struct Walk {
    const util::AnalyzedPath& Spec;
    const ExistingMatchCallback& Report;
    u32 Reported = 0;

    void ReportFile(ExistingPos file, bool anyDir, bool wildcard) {
        ++Reported;
        Report(file, {.MatchAnyDir = anyDir, .MatchWildcard = wildcard});
    }

    // Matches component `level` against the children of `folder`: the last component must be a
    // file, the earlier ones folders. For "src\*.c", level 0 finds the folder src through
    // Explicit, and level 1 runs the wildcard over its children.
    void Level(ExistingPos folder, std::size_t level, bool anyDir) {
        // The first test also ends a specification whose last component is "." or "..", because
        // Explicit moves on to level + 1 for these without looking at `last`. Such a specification
        // reports nothing.
        if (level >= Spec.Components.size() || !HasChildren(folder)) {
            return;
        }
        const util::PathComponent& component = Spec.Components[level];
        const bool last = level + 1 == Spec.Components.size();
        if (!IsWild(component)) {
            Explicit(folder, component.Name, level, last, anyDir);
        } else if (!IsLongNameBuild()) {
            WildShort(folder, component.Name, level, last, anyDir);
        } else {
            WildLong(folder, component.Name, level, last, anyDir);
        }
    }

    void Explicit(ExistingPos folder, const FNString& name, std::size_t level, bool last,
                  bool anyDir) {
        // Staying in place or going up loosens nothing, so `anyDir` is handed on unchanged.
        if (name == u".") {
            Level(folder, level + 1, anyDir);
            return;
        }
        if (name == u"..") {
            const ExistingPos parent = ParentOf(folder);
            if (parent != SXNone) {
                Level(parent, level + 1, anyDir);
            }
            return;
        }
        ExistingPos found = FindChild(folder, name, !last);
        // Long names are tried only after a miss, so an entry with this short name wins over
        // another entry with the same long name.
        if (found == SXNone && IsLongNameBuild()) {
            found = FindChildByLongName(folder, name);
        }
        if (found == SXNone) {
            return;
        }
        // The long-name lookup is not told which kind is wanted, so the kind is tested here. A
        // folder found for the last component, or a file for an earlier one, ends this path
        // without a report.
        const bool directory = IsDirectory(LoadOther(found));
        if (last && !directory) {
            ReportFile(found, anyDir, false);
        } else if (!last && directory) {
            Level(found, level + 1, anyDir);
        }
    }

    // Passing through a wildcard folder sets `anyDir` for all that lies below, while a file keeps
    // the value it was handed. So "*\a.txt" reports MatchAnyDir alone, and "src\*.txt" reports
    // MatchWildcard alone.
    void WildShort(ExistingPos folder, const FNString& pattern, std::size_t level, bool last,
                   bool anyDir) {
        for (const ExistingPos child : ChildrenOf(folder)) {
            const StoredOther other = LoadOther(child);
            if (!util::MatchesFileSpec(ShortName(other), pattern)) {
                continue;
            }
            if (IsDirectory(other)) {
                if (!last) {
                    Level(child, level + 1, true);
                }
            } else if (last) {
                ReportFile(child, anyDir, true);
            }
        }
    }

    void WildLong(ExistingPos folder, const FNString& pattern, std::size_t level, bool last,
                  bool anyDir) {
        for (const ExistingPos child : ChildrenByLongName(folder)) {
            const StoredOther other = LoadOther(child);
            // Either name is enough, so a pattern that fits only the 8.3 name still finds a file
            // with a long name.
            const bool matches = util::MatchesFileSpec(MatchName(child), pattern) ||
                                 util::MatchesFileSpec(ShortName(other), pattern);
            if (!IsDirectory(other)) {
                if (matches && last) {
                    ReportFile(child, anyDir, true);
                }
            } else if (!settings::Call.RecursiveMatch) {
                if (matches && !last) {
                    Level(child, level + 1, true);
                }
            } else {
                // With RecursiveMatch every subfolder is entered, whether or not its name matches.
                // A last component is applied again one folder deeper, so "src\*.c" reports
                // src\a.c and also src\sub\b.c, the latter with MatchAnyDir. An earlier wildcard
                // accepts the folder and goes on to the next component.
                Level(child, last ? level : level + 1, true);
            }
        }
    }

    // A bare name says nothing about its folder, so it is looked up across the whole side and
    // MatchAnyDir is set on every report.
    void OneComponent(settings::Side side) {
        const util::PathComponent& component = Spec.Components.front();
        if (!IsWild(component)) {
            std::vector<ExistingPos> files = FilesNamed(side, component.Name);
            if (files.empty() && IsLongNameBuild()) {
                files = FilesWithLongName(side, component.Name);
            }
            for (const ExistingPos file : files) {
                ReportFile(file, true, false);
            }
            return;
        }
        const bool longNames = IsLongNameBuild();
        ForEachNameChain(side, longNames, [&](const std::vector<ExistingPos>& files) {
            // The files of a chain share the name it is built on, so one test of the first file
            // settles that name for all of them. A short-name build can drop the chain here; with
            // long names the files may still differ in their 8.3 names, which are then tested
            // singly.
            const bool chainMatches =
                util::MatchesFileSpec(MatchName(files.front()), component.Name);
            if (!longNames && !chainMatches) {
                return;
            }
            for (const ExistingPos file : files) {
                const StoredOther other = LoadOther(file);
                if (BelongsToCurrentSystem(other.SystemIndex) &&
                    (chainMatches || util::MatchesFileSpec(ShortName(other), component.Name))) {
                    ReportFile(file, true, true);
                }
            }
        });
    }

    /// A specification with a drive or a root: from the roots that hold its folder.
    void Absolute(settings::Side side) {
        const auto absolute = util::AnalyzePath(Spec);
        util::Require(absolute.has_value(), Module);
        util::AnalyzedPath path = *absolute;
        // Roots are stored in 8.3 form, so the folder part must be shortened before the texts can
        // be compared. The last component is put back as written, since it may be a wildcard. If
        // any step yields nothing, the walk goes on with the unshortened path.
        if (IsLongNameBuild() && path.Components.size() > 1) {
            const FNString folder = util::FNdirPart(path.Text);
            if (const auto shortFolder = util::FNshortpath(folder)) {
                const FNString joined = util::JoinPath(*shortFolder, path.Components.back().Name);
                if (const auto reparsed = util::ParsePath(joined)) {
                    if (const auto again = util::AnalyzePath(*reparsed)) {
                        path = *again;
                    }
                }
            }
        }
        // PrepareComponents changes component names but not Text, and this path comes from a new
        // analysis, so it is prepared again.
        PrepareComponents(path);
        Walk inner{path, Report};
        for (const ExistingPos root : RootsOf(side)) {
            const StoredRoot stored = LoadRoot(root);
            if (!BelongsToCurrentSystem(stored.SystemIndex)) {
                continue;
            }
            const FNStringView rootText(stored.Path, stored.TextLength);
            if (!HoldsFolder(rootText, path.Text)) {
                continue;
            }
            const auto rootPath = util::ParsePath(rootText);
            util::Require(rootPath.has_value(), Module);
            // The root's own components are already matched by HoldsFolder and are skipped. With
            // root C:\SRC and path C:\SRC\A\B.TXT, the walk starts at A.
            inner.Level(root, rootPath->Components.size(), false);
        }
        Reported += inner.Reported;
    }

    static bool HoldsFolder(FNStringView root, FNStringView text) {
        if (root.empty() || root.size() > text.size() ||
            !util::EqualIgnoringCase(root, text.substr(0, root.size()))) {
            return false;
        }
        // The prefix must end at a component boundary: C:\SRC holds C:\SRC\A.C but not
        // C:\SRC2\A.C. A root that ends in a backslash, such as C:\, brings the boundary with it.
        // The index is in range because equal lengths are accepted first.
        return root.size() == text.size() || root.back() == u'\\' || text[root.size()] == u'\\';
    }
};

}  // namespace

u32 WalkExistingTree(const util::AnalyzedPath& spec, settings::Side side,
                     const ExistingMatchCallback& report) {
    // Works on a copy, so the caller's specification keeps its periods. The copy must stay alive
    // as long as the walk that refers to it.
    util::AnalyzedPath prepared = spec;
    PrepareComponents(prepared);
    Walk walk{prepared, report};
    if (prepared.Components.empty()) {
        return 0;
    }
    if (prepared.Components.size() == 1) {
        walk.OneComponent(side);
    } else if (!HasAny(prepared.Flags, util::PathFlag::PREFIX | util::PathFlag::ROOTED)) {
        for (const ExistingPos root : RootsOf(side)) {
            if (BelongsToCurrentSystem(LoadRoot(root).SystemIndex)) {
                walk.Level(root, 0, false);
            }
        }
    } else {
        walk.Absolute(side);
    }
    return walk.Reported;
}

// Turns the file's path below its root into a specification and walks it from each root of the
// other side, without a test of the system index. A path found under two roots is reported twice.
u32 ForEachExistingMatch(ExistingPos file, settings::Side otherSide,
                         const ExistingMatchCallback& report) {
    auto path = util::ParsePath(ExistingRelativePathLong(file));
    util::Require(path.has_value(), Module);
    PrepareComponents(*path);
    Walk walk{*path, report};
    for (const ExistingPos root : RootsOf(otherSide)) {
        walk.Level(root, 0, false);
    }
    return walk.Reported;
}

}  // namespace kolvane::fileset
