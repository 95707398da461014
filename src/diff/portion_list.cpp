#include "diff/portion_list.h"

#include <algorithm>

#include "util/messages.h"

namespace kolvane::diff {

namespace {

constexpr u32 ComparePiece = MiB;

/// The first portion that ends after the offset.
std::vector<Portion>::const_iterator FirstEndingAfter(const PortionList& list, u32 offset) {
    return std::ranges::upper_bound(list.Portions, offset, {}, &Portion::End);
}

/// Where a portion lies in its own file. The two sides place their files differently (the new
/// side aligns each file to a block), so only this compares across them.
struct PlaceInFile {
    u32 File = 0;
    u32 Offset = 0;

    bool operator==(const PlaceInFile&) const = default;
};

PlaceInFile PlaceOf(const FileSet& set, u32 offset) {
    if (set.FileStarts.empty()) {
        return {NoFile, offset};
    }
    const u32 file = FileIndexAt(set, offset);
    return {file, offset - set.FileStarts[file]};
}

}  // namespace

void AddPortion(PortionList& list, u32 start, u32 length) {
    if (length != 0) {
        list.Portions.push_back({start, length});
    }
}

void CutPortion(PortionList& list, u32 start, u32 length) {
    if (length == 0) {
        return;
    }
    const u64 end = u64{start} + length;
    std::vector<Portion> kept;
    kept.reserve(list.Portions.size() + 1);
    for (const Portion& portion : list.Portions) {
        if (end <= portion.Start || start >= portion.End()) {
            kept.push_back(portion);
            continue;
        }
        if (portion.Start < start) {
            kept.push_back({portion.Start, start - portion.Start});
        }
        if (end < portion.End()) {
            kept.push_back({static_cast<u32>(end), static_cast<u32>(portion.End() - end)});
        }
    }
    list.Portions = std::move(kept);
}

u32 PortionAt(const PortionList& list, u32 offset) {
    const auto found = FirstEndingAfter(list, offset);
    if (found == list.Portions.end() || found->Start > offset) {
        return NoPortion;
    }
    return static_cast<u32>(found - list.Portions.begin());
}

u32 NextPortionAfter(const PortionList& list, u32 offset) {
    const auto found = std::ranges::upper_bound(list.Portions, offset, {}, &Portion::Start);
    return found == list.Portions.end() ? NoPortion
                                        : static_cast<u32>(found - list.Portions.begin());
}

u32 PreviousPortionEnd(const PortionList& list, u32 offset) {
    // The portions that end at or before the offset are those before the first that ends after it.
    const auto found = FirstEndingAfter(list, offset);
    return found == list.Portions.begin() ? NoOffset : std::prev(found)->End();
}

bool PortionsDiffer(FileSetPair& sets, const PortionListPair& portions) {
    const auto& old = portions[settings::OLD].Portions;
    const auto& fresh = portions[settings::NEW].Portions;
    if (old.size() != fresh.size()) {
        return true;
    }
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (old[i].Length != fresh[i].Length || !(PlaceOf(sets[settings::OLD], old[i].Start) ==
                                                  PlaceOf(sets[settings::NEW], fresh[i].Start))) {
            return true;
        }
        for (u32 done = 0; done < old[i].Length;) {
            const u32 piece = std::min(old[i].Length - done, ComparePiece);
            const u8* a = GetFileSetBytes(sets[settings::OLD], old[i].Start + done, piece);
            const u8* b = GetFileSetBytes(sets[settings::NEW], fresh[i].Start + done, piece);
            util::Require(a != nullptr && b != nullptr, "BUILD/FCOMP32");
            if (std::memcmp(a, b, piece) != 0) {
                return true;
            }
            done += piece;
        }
    }
    return false;
}

}  // namespace kolvane::diff
