// FILE and RFILE: each specification is matched on both sides, and the matches are paired, old
// with new, by file name and, where the name alone does not decide, by relative path.
//
// Each side's matches are sorted in a tree of the store by (name, relative path) and written out
// in that order as a run of small items; the two runs are then merged in one linear pass. The
// tree's comparison works out names and paths from the existing records, and a path only where
// the names are equal.
#include "fileset/existing_store.h"
#include "fileset/statement_support.h"
#include "settings/build_memory.h"
#include "settings/options.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::fileset {

namespace {

using settings::Side;

namespace RunFlag {
inline constexpr u16 ANY_DIR = 0x1;
inline constexpr u16 WILDCARD = 0x2;
inline constexpr u16 SAME_FOLLOWS = 0x4;  ///< the next item has the same name and path
}  // namespace RunFlag

#pragma pack(push, 2)
struct MatchedFile {
    swapix::SXTreeLink NameLink;
    SXAddress NextSameName = SXNone;
    ExistingPos Existing = SXNone;
    u16 MatchFlags = 0;
};

struct RunItem {
    ExistingPos Existing = SXNone;
    u16 RunFlags = 0;
};
#pragma pack(pop)

constexpr u16 MatchedFileCacheBytes = 1024;

u16 FlagBits(MatchFlags flags) {
    return static_cast<u16>((flags.MatchAnyDir ? RunFlag::ANY_DIR : 0) |
                            (flags.MatchWildcard ? RunFlag::WILDCARD : 0));
}

MatchFlags FlagsOf(u16 bits) {
    return {HasAny(bits, RunFlag::ANY_DIR), HasAny(bits, RunFlag::WILDCARD)};
}

FNString SortPath(ExistingPos file) {
    return ExistingRelativePathLong(file);
}

/// The name and path of the record being sought, worked out once per insertion.
struct SoughtKey {
    ExistingPos Existing = SXNone;
    FNString Name;
    std::optional<FNString> Path;
};
SoughtKey Sought;

int CompareMatchedFiles(const void* record, const void* key) {
    const ExistingPos inTree = static_cast<const MatchedFile*>(record)->Existing;
    const ExistingPos sought = static_cast<const MatchedFile*>(key)->Existing;
    if (Sought.Existing != sought) {
        Sought = {sought, MatchName(sought), std::nullopt};
    }
    const int byName = util::CompareIgnoringCase(MatchName(inTree), Sought.Name);
    if (byName != 0) {
        return byName;
    }
    if (!Sought.Path) {
        Sought.Path = SortPath(sought);
    }
    return util::CompareIgnoringCase(SortPath(inTree), *Sought.Path);
}

/// One side's matches in order, as items of a byte object.
class MatchRun {
public:
    MatchRun() { swapix::SXObjectCreate(items_); }
    ~MatchRun() { swapix::SXObjectClose(items_); }
    MatchRun(const MatchRun&) = delete;
    MatchRun& operator=(const MatchRun&) = delete;

    void Append(const RunItem& item) {
        swapix::SXAppendValue(items_, item);
        ++items_.RecordCount;
    }
    u32 Count() const { return items_.RecordCount; }
    RunItem At(u32 index) {
        return swapix::SXReadValue<RunItem>(items_, index * static_cast<u32>(sizeof(RunItem)));
    }

private:
    swapix::SXObject items_;
};

void SortSide(const util::AnalyzedPath& spec, Side side, MatchRun& run) {
    swapix::SXObject set;
    swapix::SXObjectCreate(set, {.FixedLength = sizeof(MatchedFile),
                                 .CacheBytes = MatchedFileCacheBytes,
                                 .Heap = settings::BuildHeap()});
    const ScopeGuard closed([&] {
        swapix::SXObjectClose(set);
        Sought = {};
    });
    const swapix::SXTree tree{&set, CompareMatchedFiles, offsetof(MatchedFile, NameLink)};
    SXAddress root = SXNone;
    WalkExistingTree(spec, side, [&](ExistingPos file, MatchFlags flags) {
        MatchedFile key;
        key.Existing = file;
        key.MatchFlags = FlagBits(flags);
        const swapix::SXTreeResult result = swapix::SXTreeLookup(root, tree, &key, true);
        if (result.Inserted) {
            return;
        }
        // The same path under two roots of the side: chained right after the tree's record.
        key.NextSameName = swapix::SXLoad<MatchedFile>(set, result.Address).NextSameName;
        const SXAddress chained = swapix::SXAppend(set, key);
        swapix::SXChange<MatchedFile>(set, result.Address,
                                      [&](MatchedFile& m) { m.NextSameName = chained; });
    });
    swapix::SXTreeWalk(root, tree, [&](const void*, SXAddress address) {
        for (SXAddress member = address; member != SXNone;) {
            const MatchedFile matched = swapix::SXLoad<MatchedFile>(set, member);
            const u16 follows = matched.NextSameName != SXNone ? RunFlag::SAME_FOLLOWS : 0;
            run.Append({matched.Existing, static_cast<u16>(matched.MatchFlags | follows)});
            member = matched.NextSameName;
        }
        return true;
    });
}

/// A read position in a run.
struct Cursor {
    MatchRun& Run;
    u32 Index = 0;

    bool Done() const { return Index >= Run.Count(); }
    RunItem Item() { return Run.At(Index); }
    FNString Name() { return MatchName(Item().Existing); }
    FNString Path() { return SortPath(Item().Existing); }
    bool NextIsNamed(FNStringView name) {
        return Index + 1 < Run.Count() &&
               util::EqualIgnoringCase(MatchName(Run.At(Index + 1).Existing), name);
    }
};

/// The merge of one specification's two runs.
struct Pairing {
    const FNString& Spec;
    ClaimedFiles* Group;
    Cursor Old;
    Cursor New;

    void OldAlone() {
        const RunItem item = Old.Item();
        if (!settings::Call.Partial) {
            AddFileAction(item.Existing, SXNone, FlagsOf(item.RunFlags));
        }
        ++Old.Index;
    }

    void NewAlone() {
        const RunItem item = New.Item();
        AddFileAction(SXNone, item.Existing, FlagsOf(item.RunFlags));
        ++New.Index;
    }

    void Pair() {
        const RunItem oldItem = Old.Item();
        const RunItem newItem = New.Item();
        AddFileAction(oldItem.Existing, newItem.Existing,
                      FlagsOf(static_cast<u16>(oldItem.RunFlags | newItem.RunFlags)));
        ++Old.Index;
        ++New.Index;
    }

    void WarnUndecided(Cursor& side, std::string_view word, Cursor& other,
                       std::string_view otherWord) {
        if (!HasAny(side.Item().RunFlags, RunFlag::SAME_FOLLOWS)) {
            return;
        }
        util::PrintFatalWarning(util::WARN_AMBIGUOUS_PAIR,
                                {word, ExistingFullPath(side.Item().Existing), word,
                                 ExistingFullPath(side.Run.At(side.Index + 1).Existing), otherWord,
                                 ExistingFullPath(other.Item().Existing)});
    }

    /// The items of one name on both sides, matched by path.
    void ByPath(const FNString& name) {
        while (!Old.Done() && util::EqualIgnoringCase(Old.Name(), name)) {
            if (New.Done() || !util::EqualIgnoringCase(New.Name(), name)) {
                OldAlone();
                continue;
            }
            const int order = util::CompareIgnoringCase(Old.Path(), New.Path());
            if (order < 0) {
                OldAlone();
            } else if (order > 0) {
                NewAlone();
            } else {
                WarnUndecided(Old, "OLD", New, "NEW");
                WarnUndecided(New, "NEW", Old, "OLD");
                Pair();
            }
        }
        while (!New.Done() && util::EqualIgnoringCase(New.Name(), name)) {
            NewAlone();
        }
    }

    void Merge() {
        while (!Old.Done() || !New.Done()) {
            if (Old.Done()) {
                NewAlone();
                continue;
            }
            if (New.Done()) {
                OldAlone();
                continue;
            }
            const FNString name = Old.Name();
            const int order = util::CompareIgnoringCase(name, New.Name());
            if (order < 0) {
                OldAlone();
            } else if (order > 0) {
                NewAlone();
            } else if (settings::Process.AutoMatch && !Old.NextIsNamed(name) &&
                       !New.NextIsNamed(name)) {
                Pair();
            } else {
                ByPath(name);
            }
        }
    }

    /// Claims the pair's files and makes its action.
    void AddFileAction(ExistingPos oldFile, ExistingPos newFile, MatchFlags flags) {
        StatementLists lists(Group);
        bool ok = true;
        int untaken = 0;
        const settings::PerSide<ExistingPos> files = {oldFile, newFile};
        for (const Side side : settings::BothSides) {
            if (files[side] == SXNone) {
                ++untaken;
                continue;
            }
            switch (ResolveSpecPrecedence(files[side], ClaimMode::PLAIN, Spec, flags)) {
                case Claim::CONFLICT:
                    ++untaken;
                    ok = false;
                    break;
                case Claim::EARLIER_STANDS:
                    if (Group) {
                        WarnCannotGroup(files[side]);
                        ok = false;
                    }
                    if (side == settings::NEW && settings::Call.Partial) {
                        ok = false;
                    }
                    ++untaken;
                    break;
                case Claim::TAKE:
                    AddClaimedFile(lists.Lists(), side, files[side], Spec, flags, BlockRanges());
                    break;
            }
        }
        if (!Group && ok && untaken < 2) {
            CreateAction(ActionCode::ACTION_COMPARE, lists.Lists());
        }
    }
};

}  // namespace

void ProcessFileSpecs(Specs specs, ClaimedFiles* group) {
    for (const FNString& given : specs) {
        const FNString spec = !IsLongNameBuild() && given == u"*" ? FNString(u"*.*") : given;
        const auto parsed = util::ParsePath(spec);
        if (!parsed) {
            util::PrintFatalWarning(util::WARN_INVALID_SPEC, {spec});
            continue;
        }
        settings::PerSide<MatchRun> runs;
        for (const Side side : settings::BothSides) {
            SortSide(*parsed, side, runs[side]);
        }
        Pairing pairing{spec, group, {runs[settings::OLD]}, {runs[settings::NEW]}};
        pairing.Merge();
        if (runs[settings::OLD].Count() == 0 && runs[settings::NEW].Count() == 0) {
            util::PrintWarning(util::WARN_NO_FILES_FOUND, {spec});
        }
    }
}

}  // namespace kolvane::fileset
