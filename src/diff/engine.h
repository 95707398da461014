// The state of one run of the difference engine, shared by its phases.
//
// Pointers into the old and new windows die when the window moves: the old window moves once per
// old window of phase 1, the new window whenever NewBytes asks for bytes outside it.
#pragma once

#include "diff/comparison.h"
#include "diff/match_index.h"

namespace kolvane::diff {

inline constexpr std::string_view EngineModule = "BUILD/FC32WORK";

/// How far a match is followed from its key, forward and backward.
inline constexpr u32 MaxMatchReach = 16384;
/// The shortest run of equal 32-bit values that is neither indexed nor copied.
inline constexpr u32 MinRunLength = 12;
/// How far one run record reaches.
inline constexpr u32 MaxRunReach = 32768;

inline constexpr u32 ByteWidth = 8;
inline constexpr u32 WordWidth = 16;
inline constexpr u32 DwordWidth = 32;

/// The width in bits of the shortest piece that repeats to make `value`: 8, 16 or 32.
constexpr u32 PeriodWidth(u32 value) {
    constexpr u32 lowWord = 0xFFFF;
    constexpr u32 lowByte = 0xFF;
    if ((value & lowWord) != value >> WordWidth) {
        return DwordWidth;
    }
    return (value & lowByte) != ((value >> ByteWidth) & lowByte) ? WordWidth : ByteWidth;
}

struct ByteWindow {
    u32 Start = 0;
    u32 End = 0;
    const u8* Bytes = nullptr;

    bool Holds(u32 low, u32 high) const { return Bytes != nullptr && low >= Start && high <= End; }
    const u8* At(u32 offset) const { return Bytes + (offset - Start); }
};

struct Engine {
    FileSetPair& Sets;
    const PortionListPair& Portions;
    BlockMap& Map;
    const CompareSettings& Settings;
    PatchList& Records;
    ItemList& Corrections;

    u32 KeyStep = 3;
    u32 Budget = 1;  ///< mismatches that a match may run over within 16 bytes
    bool Runs = false;

    ByteWindow Old;  ///< phase 1: the window that the index covers
    ByteWindow New;
    ByteWindow OldCopy;  ///< phase 3: the old bytes of copies
    MatchIndex Index;
};

enum class Direction { BACKWARD, FORWARD };

/// The bytes [low, high) of one file of the set, through a window that `window` caches and that
/// reaches ahead in `direction`. Null when the range is not inside one file.
const u8* WindowBytes(FileSet& set, ByteWindow& window, u32 low, u32 high, Direction direction);

// Phase 1.
void IndexAndMatch(Engine& engine);
/// True when the block's entry got a better match.
bool ScoreMatchCandidates(Engine& engine, const MatchCandidates& candidates, BlockMatch& entry,
                          u32 blockOffset, u32 forwardLimit, u32 backwardLimit);
/// Gives the blocks that a backward match covers the same match; returns how many.
u32 FillMatchBack(BlockMap& map, u32 blockIndex);

// Phases 2 and 3.
void ChooseCopies(Engine& engine);
void EmitRecords(Engine& engine);

}  // namespace kolvane::diff
