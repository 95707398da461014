// The difference engine: three phases over the block map turn the new portions into copies from
// the old portions, new data and runs, with corrections for the bytes in which a tolerant copy
// differs.
#pragma once

#include "diff/block_map.h"
#include "diff/item_list.h"
#include "diff/patch_list.h"
#include "diff/portion_list.h"
#include "settings/flags.h"

namespace kolvane::diff {

struct CompareSettings {
    u32 IndexStep = 1;             ///< old keys are taken every 2 * IndexStep + 1 bytes
    bool Tolerant = false;         ///< copies may run over differing bytes, which corrections mend
    u32 PatchFormat = 0;           ///< runs are made from level 400 on
    bool CorrectionWidth = false;  ///< corrections span up to four bytes
    bool RaisePriority = true;     ///< the thread runs one step above its priority meanwhile
    u32 MemorySizeKb = 0;          ///< 0: from the machine's memory
};

/// The settings of the running call, for a comparison of this step and type.
CompareSettings CurrentCompareSettings(u32 indexStep, bool tolerant);

/// Covers every byte of the new portions, exactly once, with records that read only from the old
/// portions. The map has its marks, and the progress total is set.
void FileCompareWork(FileSetPair& sets, const PortionListPair& portions, BlockMap& map,
                     const CompareSettings& settings, PatchList& records, ItemList& corrections);

/// Whether the 8 bytes may hold a repeated pattern: the patch format has runs and they hold one
/// 32-bit value twice. Where they do not, RepeatPatternWidth is 0.
inline bool MayHoldRepeatPattern(const u8* bytes, u32 patchFormat) {
    return patchFormat >= settings::Level::RUNS &&
           LoadLittle<u32>(bytes) == LoadLittle<u32>(bytes + sizeof(u32));
}

/// 0, or the width of the repeated value when the 8 bytes hold one 32-bit value twice.
u32 RepeatPatternWidth(const u8* bytes, u32 patchFormat);

}  // namespace kolvane::diff
