/*
 * Tracks how many old files the next version record of a history entry has, and totals the file
 * sizes on one side of a record.
 */
#include "patchfile/records.h"

namespace kolvane::patchfile {

void AdvanceChain(VersionChain& chain, const PatchVersionRecord& record) {
    if (chain.RecordCount == 0) {
        chain.BeganWithModify = record.Kind == EntryType::PATCH_MODIFY;
        chain.HistoryOldCount = static_cast<u32>(
            record.Body.FileItems[chain.BeganWithModify ? settings::OLD : settings::NEW].size());
    } else if (!chain.BeganWithModify) {
        chain.HistoryOldCount = static_cast<u32>(record.Body.FileItems[settings::NEW].size());
    }
    ++chain.RecordCount;
}

u64 SideSize(const EntryBody& body, settings::Side side) {
    // The sum is 64 bits wide because several 32-bit sizes can together pass 4 GiB.
    u64 size = 0;
    for (const FileItem& item : body.FileItems[side]) {
        size += item.Size;
    }
    return size;
}

}  // namespace kolvane::patchfile
