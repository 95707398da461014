// Scoring the occurrences of a key against a block of the new side.
//
// A match is followed byte by byte with a budget of mismatches; each mismatch costs one unit of
// budget and two of score, and its unit comes back 16 bytes later, so the budget bounds the
// mismatches within any 16 consecutive bytes. Equal bytes are found eight at a time.
#include <algorithm>
#include <bit>

#include "diff/engine.h"
#include "settings/flags.h"
#include "util/messages.h"

namespace kolvane::diff {

namespace {

constexpr u32 ReturnDistance = 16;
constexpr u32 KeyBytes = 8;
constexpr i32 StartScore = 8;
constexpr u32 NoPosition = 0xFFFFFFFF;
/// What a match costs: a fixed part and a part per mismatch.
constexpr u32 MatchCost = 6;
constexpr u32 MismatchCost = 3;

/// Bytes compared from `a` and `b` on (forward), or before them (backward).
struct Sides {
    const u8* A;
    const u8* B;
    Direction Way;
};

/// The first position from `from` on, below `cap`, at which the sides differ; else `cap`.
u32 NextMismatch(const Sides& sides, u32 from, u32 cap) {
    // Eight bytes at a time, then one by one.
    constexpr u32 stride = sizeof(u64);
    u32 i = from;
    if (sides.Way == Direction::FORWARD) {
        for (; i + stride <= cap; i += stride) {
            const u64 x = LoadLittle<u64>(sides.A + i) ^ LoadLittle<u64>(sides.B + i);
            if (x != 0) {
                return i + static_cast<u32>(std::countr_zero(x)) / ByteWidth;
            }
        }
        for (; i < cap; ++i) {
            if (sides.A[i] != sides.B[i]) {
                return i;
            }
        }
        return cap;
    }
    // Position i is the byte at -1 - i, so eight positions from i are the bytes at -8 - i
    // to -1 - i, the first of them the highest.
    for (; i + stride <= cap; i += stride) {
        const u64 x = LoadLittle<u64>(sides.A - stride - i) ^ LoadLittle<u64>(sides.B - stride - i);
        if (x != 0) {
            return i + static_cast<u32>(std::countl_zero(x)) / ByteWidth;
        }
    }
    for (; i < cap; ++i) {
        if (*(sides.A - 1 - i) != *(sides.B - 1 - i)) {
            return i;
        }
    }
    return cap;
}

struct ScanResult {
    u32 Length = 0;
    u32 Mismatches = 0;
};

/// Follows a match from position `from` (with `from` bytes already counted) up to `cap`.
ScanResult ScanMatch(const Sides& sides, u32 from, u32 cap, u32 budget) {
    i32 score = StartScore;
    u32 pending[ReturnDistance];  // mismatches whose unit has not come back, oldest first
    u32 head = 0;
    u32 count = 0;
    u32 last = NoPosition;
    ScanResult result{from, 0};
    const auto giveBack = [&](u32 upTo) {
        while (count != 0 && pending[head] + ReturnDistance <= upTo) {
            head = (head + 1) % ReturnDistance;
            --count;
            ++budget;
        }
    };
    for (u32 i = from; i < cap;) {
        const u32 j = NextMismatch(sides, i, cap);
        score += static_cast<i32>(j - i);
        if (j != i) {
            giveBack(j - 1);
        }
        if (j == cap) {
            result.Length = cap;
            break;
        }
        --budget;
        score -= 2;
        ++result.Mismatches;
        last = j;
        pending[(head + count) % ReturnDistance] = j;
        ++count;
        giveBack(j);
        result.Length = j + 1;
        if (budget == 0 || score < 0) {
            break;
        }
        i = j + 1;
    }
    // A mismatch that is not followed by two equal bytes does not pay for itself.
    if (last != NoPosition && result.Length - 1 - last < 2) {
        result.Length = last;
        --result.Mismatches;
    }
    return result;
}

}  // namespace

const u8* WindowBytes(FileSet& set, ByteWindow& window, u32 low, u32 high, Direction direction) {
    if (window.Holds(low, high)) {
        return window.At(low);
    }
    constexpr u32 Span = 4 * MiB;
    constexpr u32 Slack = 64 * KiB;
    if (set.Files.empty() || low > high) {
        return nullptr;
    }
    const u32 file = FileIndexAt(set, low);
    const u64 fileStart = set.FileStarts[file];
    const u64 fileEnd = fileStart + set.Files[file].FileSize;
    if (low < fileStart || high > fileEnd) {
        return nullptr;
    }
    u64 start = low;
    u64 end = high;
    if (direction == Direction::BACKWARD) {
        start = std::max<u64>(fileStart, std::min<u64>(low, high > Span ? high - Span : 0));
        end = std::min<u64>(fileEnd, u64{high} + Slack);
    } else {
        start = std::max<u64>(fileStart, low > Slack ? low - Slack : 0);
        end = std::min<u64>(fileEnd, std::max<u64>(high, u64{low} + Span));
    }
    window = {};
    if (start == end) {
        return nullptr;
    }
    const u8* bytes = GetFileSetBytes(set, static_cast<u32>(start), static_cast<u32>(end - start));
    if (bytes == nullptr) {
        return nullptr;
    }
    window = {static_cast<u32>(start), static_cast<u32>(end), bytes};
    return window.At(low);
}

u32 RepeatPatternWidth(const u8* bytes, u32 patchFormat) {
    return MayHoldRepeatPattern(bytes, patchFormat) ? PeriodWidth(LoadLittle<u32>(bytes)) : 0;
}

bool ScoreMatchCandidates(Engine& engine, const MatchCandidates& candidates, BlockMatch& entry,
                          u32 blockOffset, u32 forwardLimit, u32 backwardLimit) {
    const PortionList& oldPortions = engine.Portions[settings::OLD];
    bool improved = false;
    u32 occurrence = candidates.FirstOccurrence;
    u32 cell = candidates.FirstCell;
    for (;;) {
        // The next occurrence is read, and its old bytes asked for, before this one is scanned, so
        // that the misses of the chain's scattered cells and old bytes overlap with the scan.
        ChainStep step;
        if (cell != NoCell) {
            step = ChainAt(engine.Index, cell);
            PrefetchLine(engine.Old.At(step.Occurrence));
        }
        u32 forwardCap = std::min({forwardLimit, MaxMatchReach, engine.Old.End - occurrence});
        u32 backwardCap = std::min(backwardLimit, occurrence - engine.Old.Start);
        const u32 portion = PortionAt(oldPortions, occurrence);
        if (portion == NoPortion) {
            forwardCap = 0;
            backwardCap = 0;
        } else {
            const Portion& holder = oldPortions.Portions[portion];
            forwardCap = std::min(forwardCap, holder.End() - occurrence);
            backwardCap = std::min(backwardCap, occurrence - holder.Start);
        }
        // A candidate that can at best tie is passed over, since of equal ones the first stays. At
        // the entry's forward length it can only win backward, and that is measured only for an
        // entry without a backward length.
        const bool followsForward = entry.ForwardLength <= forwardCap;
        const u32 longest = followsForward ? std::max(KeyBytes, forwardCap) : KeyBytes;
        const bool canWin =
            longest > entry.ForwardLength ||
            (longest == entry.ForwardLength && entry.BackwardLength == 0 && backwardCap != 0);
        if (canWin && forwardCap >= KeyBytes) {
            const u8* fresh =
                WindowBytes(engine.Sets[settings::NEW], engine.New, blockOffset - backwardCap,
                            blockOffset + forwardCap, Direction::BACKWARD);
            util::Require(fresh != nullptr, EngineModule);
            fresh += backwardCap;
            const u8* old = engine.Old.At(occurrence);
            ScanResult forward{KeyBytes, 0};
            if (followsForward) {
                forward = ScanMatch({fresh, old, Direction::FORWARD}, KeyBytes, forwardCap,
                                    engine.Budget);
            }
            ScanResult backward;
            if (forward.Length >= entry.ForwardLength &&
                (forward.Length > entry.ForwardLength || entry.BackwardLength == 0)) {
                backward =
                    ScanMatch({fresh, old, Direction::BACKWARD}, 0, backwardCap, engine.Budget);
            }
            const bool better =
                forward.Length > entry.ForwardLength || backward.Length > entry.BackwardLength;
            if (better) {
                entry.OldOffset = occurrence;
                entry.ForwardLength = forward.Length;
                entry.Cost = MismatchCost * (forward.Mismatches + backward.Mismatches) + MatchCost;
                if (!IsMark(entry.BackwardLength)) {
                    entry.BackwardLength = backward.Length;
                }
                improved = true;
            }
        }
        if (cell == NoCell) {
            return improved;
        }
        occurrence = step.Occurrence;
        cell = step.Next;
    }
}

u32 FillMatchBack(BlockMap& map, u32 blockIndex) {
    const BlockMatch entry = LoadBlock(map, blockIndex);
    if (entry.BackwardLength == 0 || IsMark(entry.BackwardLength)) {
        return 0;
    }
    const u32 blocks = entry.BackwardLength / BlockSize;
    for (u32 i = 1; i <= blocks; ++i) {
        StoreBlock(map, blockIndex - i,
                   {entry.OldOffset - BlockSize * i, entry.ForwardLength + BlockSize * i,
                    entry.BackwardLength - BlockSize * i, entry.Cost});
    }
    return blocks;
}

}  // namespace kolvane::diff
