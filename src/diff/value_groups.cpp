// The passes follow one rule set. Pass 1 takes a starter (an item whose difference reaches at least
// three bytes), and chains, from the first item of the starter's file on, every live item of width
// 4 with the same 32-bit value that lies at least 4 bytes after the last member; four members make
// a group, fewer are put back. Pass 2 does the same for starters that reach exactly two bytes,
// items of width 2 or more, the low 16 bits and a spacing of 2. Pass 3 makes a group of the eighth
// live item of a file with a given low byte, and every other live item of that file with it.
//
// Instead of walking the whole file for every starter, the items of a file are indexed by their
// value; a value that failed to make a group once cannot make one later in the same pass, since
// items only ever leave the candidates (the earliest-first chain is the longest one possible).
// A group's members are gathered before anything is stored, so that a group that falls short
// costs no writes, and one that forms writes each member once.
#include "diff/value_groups.h"

#include <algorithm>
#include <array>
#include <vector>

#include "util/progress.h"

namespace kolvane::diff {

namespace {

constexpr u32 ProgressStep = 64;
constexpr u32 MinWideMembers = 4;
constexpr u32 ByteGroupOccurrence = 8;
constexpr u32 ByteValues = 256;
constexpr u32 LowWord = 0xFFFF;
constexpr u32 LowByte = 0xFF;
constexpr i64 NoMember = -4;
constexpr u32 NeighbourReach = 3;

constexpr u32 WindowItems = swapix::SXPageSize / sizeof(Correction);

/// A run of items read at once, for a walk in index order; the store stays the truth.
struct ItemWindow {
    u32 First = 0;
    u32 Count = 0;
    std::array<Correction, WindowItems> Items{};
};

/// Item `index`, which must exist, through the window.
Correction WindowItem(ItemList& list, ItemWindow& window, u32 index) {
    if (index < window.First || index - window.First >= window.Count) {
        window.First = index;
        window.Count = LoadItems(list, index, window.Items);
    }
    return window.Items[index - window.First];
}

/// An item that joins the group being formed, as it was read.
struct Member {
    u32 Index = 0;
    Correction Item;
};

struct GroupState {
    ItemList& Items;
    PatchList& Records;
    const FileSetPair& Sets;
    /// The main walk's window: every store of a pass goes through PutItem to keep it current.
    ItemWindow Walk;
    /// The members of the group being formed, in index order; kept for its storage.
    std::vector<Member> Members;
};

void PutItem(GroupState& state, u32 index, const Correction& item) {
    StoreItem(state.Items, index, item);
    ItemWindow& window = state.Walk;
    if (index >= window.First && index - window.First < window.Count) {
        window.Items[index - window.First] = item;
    }
}

/// Passes every live item in index order. The item is a copy, so the visit may store over it.
template <typename Visit>
void WalkLiveItems(GroupState& state, Visit visit) {
    state.Walk = {};
    for (u32 at = 0; at < state.Items.NextIndex; ++at) {
        const Correction item = WindowItem(state.Items, state.Walk, at);
        if (!IsTaken(item)) {
            visit(item, at);
        }
    }
}

u32 FileOf(const FileSetPair& sets, u32 newOffset) {
    return FileIndexAt(sets[settings::NEW], newOffset);
}

/// The new-set offsets [Begin, End) that belong to one new file, so that the walks test an item's
/// file with two comparisons instead of a search.
struct FileBounds {
    u32 File = NoFile;
    u64 Begin = 0;
    u64 End = 0;

    bool Contains(u32 newOffset) const { return newOffset >= Begin && newOffset < End; }
};

/// The file of `newOffset` and the offsets that FileOf maps to it: from its start (from 0 for the
/// first file) up to the start of the next one.
FileBounds BoundsOf(const FileSetPair& sets, u32 newOffset) {
    const std::vector<u32>& starts = sets[settings::NEW].FileStarts;
    const u32 file = FileOf(sets, newOffset);
    const u64 begin = file == 0 ? 0 : starts[file];
    const u64 end = file + 1 < starts.size() ? starts[file + 1] : u64{1} << 32;
    return {file, begin, end};
}

struct Group {
    ChangeOp Op = ChangeOp::CHG_ADD_BYTES;
    u32 Value = 0;
    u32 StartOffset = 0;  ///< of the item that started it
    u32 First = NoItem;
    u32 Count = 0;
};

/// Takes out the items inside a member's span, and cuts those just before it so that they no
/// longer reach into it.
void TrimAroundMember(GroupState& state, const Correction& member, u32 index, u32 width) {
    const u32 start = index < width ? 0 : index - width + 1;
    auto visits = static_cast<u16>(width - start + index);
    const i64 p0 = member.NewOffset;
    for (u32 at = start; visits != 0 && at < state.Items.NextIndex; ++at) {
        Correction item = LoadItem(state.Items, at);
        if (IsTaken(item)) {
            continue;
        }
        --visits;
        const i64 offset = item.NewOffset;
        if (offset >= p0 + width) {
            return;
        }
        if (offset > p0) {
            item.Code |= CorrectionBits::TAKEN;
            PutItem(state, at, item);
            --state.Items.LiveCount;
            if (offset == p0 + width - 1) {
                return;
            }
        } else if (offset >= p0 - static_cast<i64>(NeighbourReach) && offset < p0) {
            const auto d = static_cast<u32>(p0 - offset);
            const u32 cutWidth = std::min(CorrectionWidthOf(item.Code), d);
            const u32 cutReach = std::min(CorrectionReachOf(item.Code), d);
            item.Code = (item.Code & CorrectionBits::TAKEN) | CorrectionCode(cutWidth, cutReach);
            PutItem(state, at, item);
        }
    }
}

/// A byte group covers only its members' own bytes.
constexpr u32 NoTrim = 0;

/// Takes the gathered members out of the list, chained through their Delta fields in index order,
/// makes them the group's, and trims around each member over `trimWidth` bytes. A member is
/// trimmed right after it is taken, before the later members are: no trimming reaches a later
/// member (they lie at least the width further on), so this is the same as taking all first,
/// and it visits each member's page once.
void TakeMembers(GroupState& state, Group& group, u32 trimWidth) {
    const std::vector<Member>& members = state.Members;
    for (std::size_t k = 0; k < members.size(); ++k) {
        Correction item = members[k].Item;
        item.Code |= CorrectionBits::TAKEN;
        item.Delta = k + 1 < members.size() ? members[k + 1].Index : NoItem;
        PutItem(state, members[k].Index, item);
        --state.Items.LiveCount;
        if (trimWidth != NoTrim) {
            TrimAroundMember(state, members[k].Item, members[k].Index, trimWidth);
        }
    }
    group.First = members.front().Index;
    group.Count = static_cast<u32>(members.size());
}

/// A group that falls short leaves its members live, with the group's value as their difference
/// (which changes only bits above the pass's mask).
void GiveBackMembers(GroupState& state, const Group& group) {
    for (Member& member : state.Members) {
        if (member.Item.Delta != group.Value) {
            member.Item.Delta = group.Value;
            PutItem(state, member.Index, member.Item);
        }
    }
}

void AppendValueOp(GroupState& state, const Group& group) {
    AddCorrectionGroup(state.Records, group.Op, group.Value, group.First, group.Count,
                       group.StartOffset, state.Sets);
}

/// What a wide pass looks for.
struct WidePass {
    ChangeOp Op;
    u32 Width;  ///< of the members, and their spacing
    u32 Mask;   ///< the bits of the value that must agree
    bool (*IsStarter)(u32 reach);
    bool (*Joins)(u32 width);
};

constexpr WidePass DwordPass{ChangeOp::CHG_ADD_VALUE32, 4, 0xFFFFFFFF,
                             [](u32 reach) { return reach >= 3; },
                             [](u32 width) { return width == 4; }};
constexpr WidePass WordPass{ChangeOp::CHG_ADD_VALUE16, 2, LowWord,
                            [](u32 reach) { return reach == 2; },
                            [](u32 width) { return width >= 2; }};

constexpr u32 IndexBits = 32;

/// The items of one file that can join in the pass, as value << 32 | index, sorted: the candidates
/// of a value are one run of the table, in index order. Kept from file to file for its storage.
struct FileIndex {
    FileBounds Bounds;
    std::vector<u64> Entries;
    std::vector<u64> Scratch;  ///< for sorting the entries
    /// Set at the first entry of a value's run when the value failed to make a group.
    std::vector<bool> Failed;

    /// The run of `value` from the first entry whose index is `from` or later.
    std::span<const u64> Run(u32 value, u32 from = 0) const {
        const u64 key = u64{value} << IndexBits;
        const auto first = std::ranges::lower_bound(Entries, key | from);
        // All ones in the index bits, so that the run of the largest value ends too.
        const auto last = std::ranges::upper_bound(first, Entries.end(), key | NoItem);
        return {first, last};
    }
    std::size_t Place(std::span<const u64> run) const {
        return static_cast<std::size_t>(run.data() - Entries.data());
    }
};

u32 IndexOf(u64 entry) {
    return static_cast<u32>(entry);
}

constexpr u32 DigitBits = 8;
constexpr u32 DigitValues = 1 << DigitBits;
constexpr u32 ValueDigits = 32 / DigitBits;

u32 DigitOf(u64 entry, u32 digit) {
    return static_cast<u32>(entry >> (IndexBits + digit * DigitBits)) & (DigitValues - 1);
}

/// Sorts entries made in index order by value, keeping index order within a value: a stable radix
/// sort on the value's bytes, lowest first, that passes over the bytes all entries share.
void SortByValue(std::vector<u64>& entries, std::vector<u64>& scratch) {
    if (entries.empty()) {
        return;
    }
    std::array<std::array<u32, DigitValues>, ValueDigits> counts{};
    for (const u64 entry : entries) {
        for (u32 digit = 0; digit < ValueDigits; ++digit) {
            ++counts[digit][DigitOf(entry, digit)];
        }
    }
    scratch.resize(entries.size());
    for (u32 digit = 0; digit < ValueDigits; ++digit) {
        std::array<u32, DigitValues>& places = counts[digit];
        if (places[DigitOf(entries.front(), digit)] == entries.size()) {
            continue;
        }
        u32 place = 0;
        for (u32& count : places) {
            place += std::exchange(count, place);
        }
        for (const u64 entry : entries) {
            scratch[places[DigitOf(entry, digit)]++] = entry;
        }
        entries.swap(scratch);
    }
}

/// Indexes the items of the file that begins at `first`, as far as they can join in this pass.
void IndexFile(GroupState& state, FileIndex& index, u32 first, const FileBounds& bounds, u32 mask,
               bool (*joins)(u32)) {
    index.Bounds = bounds;
    index.Entries.clear();
    ItemWindow window;  // nothing is stored while a file is indexed
    for (u32 at = first; at < state.Items.NextIndex; ++at) {
        const Correction item = WindowItem(state.Items, window, at);
        if (IsTaken(item)) {
            continue;
        }
        if (!bounds.Contains(item.NewOffset)) {
            break;
        }
        if (joins == nullptr || joins(CorrectionWidthOf(item.Code))) {
            index.Entries.push_back(u64{item.Delta & mask} << IndexBits | at);
        }
    }
    SortByValue(index.Entries, index.Scratch);
    index.Failed.assign(index.Entries.size(), false);
}

/// Indexes the file of `item` when the walk has just entered it; returns whether it had to.
bool EnterFile(GroupState& state, FileIndex& index, const Correction& item, u32 at, u32 mask,
               bool (*joins)(u32)) {
    if (index.Bounds.File != NoFile && index.Bounds.Contains(item.NewOffset)) {
        return false;
    }
    IndexFile(state, index, at, BoundsOf(state.Sets, item.NewOffset), mask, joins);
    return true;
}

void CountVisit() {
    if (util::Progress.ProgressWork != 0) {
        --util::Progress.ProgressWork;
    }
    if (util::Progress.ProgressWork % ProgressStep == 0) {
        util::ReportProgress();
    }
}

/// The candidates of a run lie scattered over the list, and their places are known before any is
/// read: each read asks for the one this far ahead, so that the misses overlap.
constexpr std::size_t ItemsAhead = 8;

void PrefetchRunStart(const GroupState& state, std::span<const u64> run) {
    for (std::size_t k = 0; k < std::min(run.size(), ItemsAhead); ++k) {
        PrefetchItem(state.Items, IndexOf(run[k]));
    }
}

void PrefetchAhead(const GroupState& state, std::span<const u64> run, std::size_t k) {
    if (k + ItemsAhead < run.size()) {
        PrefetchItem(state.Items, IndexOf(run[k + ItemsAhead]));
    }
}

/// Gathers the members of a wide group of `value`: the candidates in index order that are still
/// live, still join, and lie far enough after the last one.
void GatherWideMembers(GroupState& state, const WidePass& pass, std::span<const u64> run,
                       u32 value) {
    state.Members.clear();
    i64 lastOffset = NoMember;
    PrefetchRunStart(state, run);
    for (std::size_t k = 0; k < run.size(); ++k) {
        PrefetchAhead(state, run, k);
        const u32 candidate = IndexOf(run[k]);
        const Correction item = LoadItem(state.Items, candidate);
        if (!IsTaken(item) && pass.Joins(CorrectionWidthOf(item.Code)) &&
            (item.Delta & pass.Mask) == value && item.NewOffset >= lastOffset + pass.Width) {
            state.Members.push_back({candidate, item});
            lastOffset = item.NewOffset;
        }
    }
}

void RunWidePass(GroupState& state, const WidePass& pass) {
    FileIndex index;
    WalkLiveItems(state, [&](const Correction& item, u32 at) {
        CountVisit();
        EnterFile(state, index, item, at, pass.Mask, pass.Joins);
        if (!pass.IsStarter(CorrectionReachOf(item.Code))) {
            return;
        }
        const u32 value = item.Delta & pass.Mask;
        const std::span<const u64> run = index.Run(value);
        if (run.empty()) {
            return;  // no item of the file can join: no group, now or later in the file
        }
        if (index.Failed[index.Place(run)]) {
            return;
        }
        Group group{pass.Op, item.Delta, item.NewOffset};
        GatherWideMembers(state, pass, run, value);
        if (state.Members.size() < MinWideMembers) {
            GiveBackMembers(state, group);
            index.Failed[index.Place(run)] = true;
            return;
        }
        TakeMembers(state, group, pass.Width);
        AppendValueOp(state, group);
    });
}

void RunBytePass(GroupState& state) {
    FileIndex index;
    std::array<u32, ByteValues> counters{};
    std::array<u32, ByteValues> firsts{};
    WalkLiveItems(state, [&](const Correction& item, u32 at) {
        CountVisit();
        if (EnterFile(state, index, item, at, LowByte, nullptr)) {
            counters.fill(0);
        }
        const u32 value = item.Delta & LowByte;
        u32& count = counters[value];
        if (count == 0) {
            firsts[value] = at;
            count = 1;
            return;
        }
        if (count < ByteGroupOccurrence - 1) {
            ++count;
            return;
        }
        Group group{ChangeOp::CHG_ADD_VALUE8, value, item.NewOffset};
        state.Members.clear();
        const std::span<const u64> run = index.Run(value, firsts[value]);
        PrefetchRunStart(state, run);
        for (std::size_t k = 0; k < run.size(); ++k) {
            PrefetchAhead(state, run, k);
            const u32 candidate = IndexOf(run[k]);
            const Correction member = LoadItem(state.Items, candidate);
            if (!IsTaken(member) && (member.Delta & LowByte) == value) {
                state.Members.push_back({candidate, member});
            }
        }
        TakeMembers(state, group, NoTrim);
        AppendValueOp(state, group);
    });
}

}  // namespace

void GroupRepeatedValues(ItemList& corrections, PatchList& records, const FileSetPair& sets) {
    GroupState state{corrections, records, sets};
    HoldItemPages(corrections);
    const ScopeGuard release{[&] { ReleaseItemPages(corrections); }};
    util::StartSqueezePhase();
    util::Progress.AlwaysReport = true;
    const u32 all = corrections.NextIndex;
    util::Progress.ProgressTotal = 3 * all;
    util::Progress.ProgressWork = 3 * all;
    util::ReportProgress();
    RunWidePass(state, DwordPass);
    u32 live = corrections.LiveCount;
    util::Progress.ProgressTotal = all + 2 * live;
    util::Progress.ProgressWork = 2 * live;
    util::ReportProgress();
    RunWidePass(state, WordPass);
    live = corrections.LiveCount;
    util::Progress.ProgressTotal = 2 * all + live;
    util::Progress.ProgressWork = live;
    util::ReportProgress();
    RunBytePass(state);
    util::Progress.ProgressWork = 0;
    util::ReportProgress();
    util::EndSqueezePhase();
}

void CollectByteChangeRuns(ItemList& corrections, PatchList& records, const FileSetPair& sets) {
    if (sets[settings::NEW].FileStarts.empty()) {
        return;
    }
    const u32 lastFile = static_cast<u32>(sets[settings::NEW].FileStarts.size()) - 1;
    u32 current = NoFile;
    u32 count = 0;
    u32 runOffset = 0;
    u32 assigned = 0;
    const auto addRun = [&] {
        AddCorrectionGroup(records, ChangeOp::CHG_ADD_BYTES, 0, NoItem, count, runOffset, sets);
    };
    ReplayListItems(corrections, false, AllItems, [&](const Correction& item, bool more) {
        const u32 file = more ? FileOf(sets, item.NewOffset) : NoFile;
        if (more && file == current) {
            ++count;
            return true;
        }
        if (current != NoFile) {
            assigned += count;
            addRun();
        } else {
            assigned = 0;
        }
        if (!more) {
            return true;
        }
        count = 1;
        runOffset = item.NewOffset;
        current = file;
        if (file == lastFile) {
            count = corrections.LiveCount - assigned;
            addRun();
            return false;
        }
        return true;
    });
}

}  // namespace kolvane::diff
