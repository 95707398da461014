// Phase 3: the new side is walked forward and every byte of its portions becomes part of exactly
// one record: a copy, new data or a run.
//
// The walk keeps the block position P, the bytes o of block P that a record has covered already,
// and at most one pending literal. A copy that is not exact gets one correction for every byte in
// which it differs.
#include <algorithm>

#include "diff/engine.h"
#include "util/messages.h"
#include "util/progress.h"

namespace kolvane::diff {

namespace {

using settings::NEW;
using settings::OLD;

constexpr u32 ValueBytes = 4;
constexpr u32 MinRunPortion = 9;
constexpr u32 MaxTrim = 7;
constexpr u32 CorrectionPiece = 64 * KiB;
constexpr u32 MaxCorrectionWidth = 4;
constexpr u32 PlainCorrection = CorrectionCode(1, 1);

struct Literal {
    u32 Start = 0;
    u32 Length = 0;
};

struct Walk {
    u32 P = 0;
    u32 Covered = 0;  ///< o
    std::optional<Literal> Pending;
    u32 Trim = 0;  ///< t
};

const Portion* PortionHolding(const Engine& engine, u32 offset) {
    const PortionList& list = engine.Portions[NEW];
    const u32 index = PortionAt(list, offset);
    return index == NoPortion ? nullptr : &list.Portions[index];
}

/// The bytes of the portion that holds the offset from there on; 0 outside portions.
u32 PortionBytesFrom(const Engine& engine, u32 offset) {
    const Portion* portion = PortionHolding(engine, offset);
    return portion == nullptr ? 0 : portion->End() - offset;
}

void EmitNewData(Engine& engine, u32 start, u32 length) {
    if (length != 0) {
        AddPatchRecord(engine.Records, RecordKind::NEW_DATA, length, start, start, engine.Sets);
    }
}

/// A pending literal, cut at the end of the portion that holds its start.
void EmitLiteral(Engine& engine, const Literal& literal) {
    if (literal.Length == 0) {
        return;
    }
    EmitNewData(engine, literal.Start,
                std::min(literal.Length, PortionBytesFrom(engine, literal.Start)));
}

void AppendCorrection(Engine& engine, u32 at, const u8* fresh, const u8* old, u32 left) {
    const u32 width = std::min(left, MaxCorrectionWidth);
    u32 newValue = 0;
    u32 oldValue = 0;
    u32 reach = 0;
    for (u32 i = 0; i < width; ++i) {
        newValue |= u32{fresh[i]} << (ByteWidth * i);
        oldValue |= u32{old[i]} << (ByteWidth * i);
        if (fresh[i] != old[i]) {
            reach = i + 1;
        }
    }
    u32 delta = newValue - oldValue;
    u32 code = PlainCorrection;
    if (engine.Settings.CorrectionWidth) {
        if (width < MaxCorrectionWidth) {
            delta &= (u32{1} << (ByteWidth * width)) - 1;
        }
        code = CorrectionCode(width, reach);
    }
    AppendListItem(engine.Corrections, {at, delta, code});
}

/// One correction for every byte in which the new bytes differ from the old ones they are copied
/// from. An exact copy never differs; if one ever did, the corrections would still mend it.
void CorrectCopy(Engine& engine, u32 oldOffset, u32 newOffset, u32 length) {
    for (u32 done = 0; done < length;) {
        const u32 piece = std::min(length - done, CorrectionPiece);
        const u32 span = std::min(length - done, piece + MaxCorrectionWidth - 1);
        const u8* old = WindowBytes(engine.Sets[OLD], engine.OldCopy, oldOffset + done,
                                    oldOffset + done + span, Direction::FORWARD);
        const u8* fresh = WindowBytes(engine.Sets[NEW], engine.New, newOffset + done,
                                      newOffset + done + span, Direction::FORWARD);
        util::Require(old != nullptr && fresh != nullptr, EngineModule);
        if (std::memcmp(old, fresh, piece) != 0) {
            for (u32 i = 0; i < piece; ++i) {
                if (fresh[i] != old[i]) {
                    AppendCorrection(engine, newOffset + done + i, fresh + i, old + i,
                                     length - done - i);
                }
            }
        }
        done += piece;
    }
}

void EmitCopy(Engine& engine, u32 oldOffset, u32 newOffset, u32 length) {
    AddPatchRecord(engine.Records, RecordKind::COPY, length, oldOffset, newOffset, engine.Sets);
    CorrectCopy(engine, oldOffset, newOffset, length);
}

RecordKind RunKind(u32 value) {
    switch (PeriodWidth(value)) {
        case DwordWidth:
            return RecordKind::DWORD_RUN;
        case WordWidth:
            return RecordKind::WORD_RUN;
        default:
            return value == 0 ? RecordKind::ZERO_RUN : RecordKind::BYTE_RUN;
    }
}

/// The run test at a block with nothing of it covered. When it finds a run of equal 32-bit
/// values, the pending literal and the run are emitted and the walk moves past the run.
bool TryRun(Engine& engine, Walk& walk, const BlockMatch& entry) {
    if (!engine.Runs || entry.ForwardLength != 0 ||
        (IsMark(entry.BackwardLength) &&
         entry.BackwardLength != (MarkBase | static_cast<u32>(BlockMark::FIRST_OF_FILE)))) {
        return false;
    }
    const u32 left = PortionBytesFrom(engine, walk.P);
    if (left < MinRunPortion) {
        return false;
    }
    const u32 reach = std::min(left, MaxRunReach);
    const u8* bytes =
        WindowBytes(engine.Sets[NEW], engine.New, walk.P, walk.P + reach, Direction::FORWARD);
    util::Require(bytes != nullptr, EngineModule);
    const u32 value = LoadLittle<u32>(bytes);
    if (value != LoadLittle<u32>(bytes + ValueBytes)) {
        return false;
    }
    u32 run = 2 * ValueBytes;
    while (run + ValueBytes <= reach && LoadLittle<u32>(bytes + run) == value) {
        run += ValueBytes;
    }
    if (run < MinRunLength) {
        return false;
    }
    if (walk.Pending) {
        EmitLiteral(engine, *walk.Pending);
        walk.Pending.reset();
    }
    AddPatchRecord(engine.Records, RunKind(value), run, value, walk.P, engine.Sets);
    const u32 rest = run % BlockSize;
    const u32 pad = (BlockSize - rest) % BlockSize;
    if (run + pad < left) {
        walk.P += run + pad;
        walk.Pending = Literal{walk.P - pad, pad};
    } else if (pad != 0) {
        walk.P += run + pad - BlockSize;
        walk.Covered = rest;
    } else {
        walk.P += run;
    }
    return true;
}

/// Every piece of a new portion inside [from, to) as new data.
void EmitPortionPieces(Engine& engine, u32 from, u32 to) {
    const PortionList& list = engine.Portions[NEW];
    u32 index = PortionAt(list, from);
    if (index == NoPortion) {
        index = NextPortionAfter(list, from);
    }
    for (; index != NoPortion && index < list.Portions.size(); ++index) {
        const Portion& portion = list.Portions[index];
        if (portion.Start >= to) {
            break;
        }
        const u32 start = std::max(portion.Start, from);
        const u32 end = std::min(portion.End(), to);
        if (start < end) {
            EmitNewData(engine, start, end - start);
        }
    }
}

bool IsStretchMark(u32 backwardLength) {
    return IsMark(backwardLength) &&
           backwardLength != (MarkBase | static_cast<u32>(BlockMark::FIRST_OF_FILE));
}

/// Steps 2 to 5: the block at P with no literal pending.
void EmitBlock(Engine& engine, Walk& walk, const BlockMatch& entry) {
    if (IsStretchMark(entry.BackwardLength)) {
        const u32 blocks = entry.ForwardLength / BlockSize;
        const u32 skip = blocks >= 2 ? blocks - 1 : 1;
        EmitPortionPieces(engine, walk.P + walk.Covered, walk.P + BlockSize * skip);
        walk.P += BlockSize * skip;
        walk.Covered = 0;
        return;
    }
    if (entry.ForwardLength != 0) {
        u32 length = entry.ForwardLength;
        const u32 whole = RoundDown(length, BlockSize);
        const BlockMatch next = LoadBlock(engine.Map, (walk.P + whole) / BlockSize);
        u32 covered = length % BlockSize;
        if (next.ForwardLength != 0 || next.BackwardLength != 0) {
            length = whole;
            covered = 0;
        }
        // The copy starts after the bytes already covered, or takes over the literal's last t.
        const u32 start = walk.P + walk.Covered - walk.Trim;
        EmitCopy(engine, entry.OldOffset + walk.Covered - walk.Trim, start,
                 length + walk.Trim - walk.Covered);
        walk.P += whole;
        walk.Covered = covered;
        walk.Trim = 0;
        return;
    }
    if (PortionBytesFrom(engine, walk.P) >= BlockSize) {
        // A run found here leaves the literal empty.
        if (walk.Covered == 0 && TryRun(engine, walk, entry)) {
            return;
        }
        walk.Pending = Literal{walk.P + walk.Covered, BlockSize - walk.Covered};
        walk.P += BlockSize;
        walk.Covered = 0;
        return;
    }
    // The block holds its portion's end, or lies outside portions.
    EmitPortionPieces(engine, walk.P + walk.Covered, walk.P + BlockSize);
    walk.P += BlockSize;
    walk.Covered = 0;
}

/// Step 1: the block at P while a literal is pending. False when the block is still to be
/// handled by EmitBlock.
bool ExtendLiteral(Engine& engine, Walk& walk, const BlockMatch& entry) {
    if (TryRun(engine, walk, entry)) {
        return true;
    }
    Literal& literal = *walk.Pending;
    const u32 left = PortionBytesFrom(engine, walk.P);
    if (left >= BlockSize && entry.ForwardLength == 0 && !IsMark(entry.BackwardLength)) {
        literal.Length += BlockSize;
        walk.P += BlockSize;
        return true;
    }
    if (entry.BackwardLength != 0 && !IsMark(entry.BackwardLength)) {
        walk.Trim = std::min({entry.BackwardLength, literal.Length, MaxTrim});
        literal.Length -= walk.Trim;
    }
    if (entry.ForwardLength == 0 && !IsMark(entry.BackwardLength)) {
        literal.Length += left;
        walk.Covered = left;
    }
    EmitLiteral(engine, literal);
    walk.Pending.reset();
    return false;
}

}  // namespace

void EmitRecords(Engine& engine) {
    util::DebugReport(util::DebugLevel::STEP, "THIRD PHASE FILE COMPARISON");
    const u32 total = engine.Sets[NEW].TotalSize;
    // Corrections are appended one at a time; holding the list's page locks each page once.
    HoldItemPages(engine.Corrections);
    const ScopeGuard release{[&] { ReleaseItemPages(engine.Corrections); }};
    Walk walk;
    while (walk.P < total) {
        const BlockMatch entry = LoadBlock(engine.Map, walk.P / BlockSize);
        if (walk.Pending && ExtendLiteral(engine, walk, entry)) {
            continue;
        }
        EmitBlock(engine, walk, entry);
        util::Progress.ProgressWork = (total - std::min(total, walk.P)) / 2;
    }
    if (walk.Pending) {
        EmitLiteral(engine, *walk.Pending);
    }
    util::Progress.ProgressWork = 0;
    util::DebugReport(util::DebugLevel::STEP, "THIRD PHASE FILE COMPARISON COMPLETE");
}

}  // namespace kolvane::diff
