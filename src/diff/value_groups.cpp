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
#include "diff/value_groups.h"

#include <array>
#include <unordered_map>
#include <unordered_set>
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

struct GroupState {
    ItemList& Items;
    PatchList& Records;
    const FileSetPair& Sets;
    /// The main walk's window: every store of a pass goes through PutItem to keep it current.
    ItemWindow Walk;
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

struct Group {
    ChangeOp Op = ChangeOp::CHG_ADD_BYTES;
    u32 Value = 0;
    u32 First = NoItem;
    u32 Last = NoItem;
    u32 Count = 0;
    u32 StartOffset = 0;
    i64 LastOffset = NoMember;
};

void ChainCorrection(GroupState& state, Group& group, u32 index, Correction item) {
    if (group.Last != NoItem) {
        Correction last = LoadItem(state.Items, group.Last);
        last.Delta = index;
        PutItem(state, group.Last, last);
    } else {
        group.First = index;
    }
    item.Code |= CorrectionBits::TAKEN;
    item.Delta = NoItem;
    PutItem(state, index, item);
    ++group.Count;
    --state.Items.LiveCount;
    group.Last = index;
    group.LastOffset = item.NewOffset;
}

void AppendValueOp(GroupState& state, const Group& group) {
    AddCorrectionGroup(state.Records, group.Op, group.Value, group.First, group.Count,
                       group.StartOffset, state.Sets);
}

void RestoreMembers(GroupState& state, const Group& group) {
    WalkItemChain(state.Items, group.First, [&](Correction item, u32 index) {
        item.Code &= ~CorrectionBits::TAKEN;
        item.Delta = group.Value;
        PutItem(state, index, item);
        ++state.Items.LiveCount;
        return true;
    });
}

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

/// The items of one file, by value, in index order.
struct FileIndex {
    u32 File = NoFile;
    std::unordered_map<u32, std::vector<u32>> ByValue;
    std::unordered_set<u32> Failed;
};

/// Indexes the items of the file that begins at `first`, as far as they can join in this pass.
void IndexFile(GroupState& state, FileIndex& index, u32 first, u32 file, u32 mask,
               bool (*joins)(u32)) {
    index.File = file;
    index.ByValue.clear();
    index.Failed.clear();
    ItemWindow window;  // nothing is stored while a file is indexed
    for (u32 at = first; at < state.Items.NextIndex; ++at) {
        const Correction item = WindowItem(state.Items, window, at);
        if (IsTaken(item)) {
            continue;
        }
        if (FileOf(state.Sets, item.NewOffset) != file) {
            break;
        }
        if (joins == nullptr || joins(CorrectionWidthOf(item.Code))) {
            index.ByValue[item.Delta & mask].push_back(at);
        }
    }
}

void CountVisit() {
    if (util::Progress.ProgressWork != 0) {
        --util::Progress.ProgressWork;
    }
    if (util::Progress.ProgressWork % ProgressStep == 0) {
        util::ReportProgress();
    }
}

void RunWidePass(GroupState& state, const WidePass& pass) {
    FileIndex index;
    WalkLiveItems(state, [&](const Correction& item, u32 at) {
        CountVisit();
        const u32 file = FileOf(state.Sets, item.NewOffset);
        if (file != index.File) {
            IndexFile(state, index, at, file, pass.Mask, pass.Joins);
        }
        if (!pass.IsStarter(CorrectionReachOf(item.Code))) {
            return;
        }
        const u32 value = item.Delta & pass.Mask;
        if (index.Failed.contains(value)) {
            return;
        }
        Group group{pass.Op, item.Delta, NoItem, NoItem, 0, item.NewOffset, NoMember};
        const auto found = index.ByValue.find(value);
        if (found != index.ByValue.end()) {
            for (const u32 candidate : found->second) {
                const Correction member = LoadItem(state.Items, candidate);
                if (!IsTaken(member) && pass.Joins(CorrectionWidthOf(member.Code)) &&
                    (member.Delta & pass.Mask) == value &&
                    member.NewOffset >= group.LastOffset + pass.Width) {
                    ChainCorrection(state, group, candidate, member);
                }
            }
        }
        if (group.Count < MinWideMembers) {
            RestoreMembers(state, group);
            index.Failed.insert(value);
            return;
        }
        AppendValueOp(state, group);
        WalkItemChain(state.Items, group.First, [&](const Correction& member, u32 place) {
            TrimAroundMember(state, member, place, pass.Width);
            return true;
        });
    });
}

void RunBytePass(GroupState& state) {
    FileIndex index;
    std::array<u32, ByteValues> counters{};
    std::array<u32, ByteValues> firsts{};
    WalkLiveItems(state, [&](const Correction& item, u32 at) {
        CountVisit();
        const u32 file = FileOf(state.Sets, item.NewOffset);
        if (file != index.File) {
            IndexFile(state, index, at, file, LowByte, nullptr);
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
        Group group{ChangeOp::CHG_ADD_VALUE8, value, NoItem, NoItem, 0, item.NewOffset, NoMember};
        for (const u32 candidate : index.ByValue[value]) {
            if (candidate < firsts[value]) {
                continue;
            }
            const Correction member = LoadItem(state.Items, candidate);
            if (!IsTaken(member) && (member.Delta & LowByte) == value) {
                ChainCorrection(state, group, candidate, member);
            }
        }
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
