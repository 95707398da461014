#include "fileset/data_sets.h"

#include "fileset/byte_handling_store.h"
#include "fileset/existing_store.h"
#include "settings/build_memory.h"

namespace kolvane::fileset {

namespace {

/// Each cache holds the longest record of its set several times over.
constexpr u16 ExistingCacheBytes = 4096;
constexpr u16 ActionCacheBytes = 2048;
constexpr u16 ByteHandlingCacheBytes = 2048;

}  // namespace

void CreateDataSets() {
    Data.Trees = {};
    Data.Actions = {};
    swapix::SXObjectCreate(Data.ExistingEntries, {.LengthFn = ExistingEntryLength,
                                                  .CacheBytes = ExistingCacheBytes,
                                                  .Heap = settings::BuildHeap()});
    swapix::SXObjectCreate(Data.ActionList, {.FixedLength = ActionSlotLength,
                                             .CacheBytes = ActionCacheBytes,
                                             .Heap = settings::BuildHeap()});
    swapix::SXObjectCreate(Data.ByteHandlingSet, {.LengthFn = ByteHandlingRecordLength,
                                                  .CacheBytes = ByteHandlingCacheBytes,
                                                  .Heap = settings::BuildHeap()});
}

}  // namespace kolvane::fileset
