// The change records of one comparison, sorted by destination and grouped by source.
#pragma once

#include "diff/file_set.h"

namespace kolvane::diff {

enum class RecordKind : u8 {
    COPY = 0,
    NEW_DATA = 1,
    ZERO_RUN = 3,
    BYTE_RUN,
    WORD_RUN,
    DWORD_RUN,
    COPY_DEFINITION,
    CORRECTION_GROUP
};

/// Starts empty, and gives its store objects back when it goes.
struct PatchList {};

/// `value` is the old offset of a copy, or the first 32 bits of a run.
swapix::SXAddress AddPatchRecord(PatchList& list, RecordKind kind, u32 length, u32 value,
                                 u32 newOffset, const FileSetPair& sets);

}  // namespace kolvane::diff
