// What the object, record and span files share.
#pragma once

#include "swapix/record.h"

namespace kolvane::swapix {

inline constexpr u32 CacheHeaderBytes = 80;
inline constexpr u32 CacheSlotOverhead = sizeof(SXCacheSlot) + sizeof(SXAddress);
inline constexpr u32 MinimumCacheSlots = 3;
inline constexpr u32 IndexEntriesPerPage = SXPageSize / sizeof(SXAddress);

/// The empty cache: no layout yet, no slots, no recent records.
void ResetCache(SXRecordCache& cache, u32 totalBytes);

void ReleaseUnlessKept(SXObject& object);
void ReleaseIndexUnlessKept(SXObject& object);

/// Entry `number` (from 1) of the paged index; `mark` announces a change to it.
u32* SXIndexEntry(SXObject& object, u32 number, bool mark);

/// Copies between `bytes` and the object, using the current page first.
void CopyPages(SXObject& object, u8* bytes, SXAddress address, u32 length, bool write);

}  // namespace kolvane::swapix
