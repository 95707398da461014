// The scratch lists of claimed files, in a FileListSet that lives as long as they do.
#include "fileset/actions_store.h"
#include "settings/build_memory.h"
#include "swapix/record.h"
#include "util/text.h"

namespace kolvane::fileset {

namespace {

/// Enough for a few records of 556 bytes.
constexpr u16 FileListCacheBytes = 2048;

}  // namespace

ClaimedFiles::ClaimedFiles() {
    swapix::SXObjectCreate(FileListSet, {.FixedLength = sizeof(StoredFileListEntry),
                                         .CacheBytes = FileListCacheBytes,
                                         .Heap = settings::BuildHeap()});
}

ClaimedFiles::~ClaimedFiles() {
    swapix::SXObjectClose(FileListSet);
}

void AppendFileListEntry(ClaimedFiles& lists, settings::Side side, const FileListEntry& entry) {
    StoredFileListEntry stored;
    stored.Existing = entry.Existing;
    stored.ByteHandling = entry.ByteHandling;
    util::CopyName(stored.Name, entry.Name);
    SetBits(stored.FileListFlags, FileListFlag::ANY_DIR, entry.Flags.MatchAnyDir);
    SetBits(stored.FileListFlags, FileListFlag::WILDCARD, entry.Flags.MatchWildcard);
    const SXAddress position = swapix::SXAppend(lists.FileListSet, stored);
    settings::ListHeader& list = lists.FileListHeaders[side];
    if (list.Last == SXNone) {
        list.First = position;
    } else {
        swapix::SXChange<StoredFileListEntry>(
            lists.FileListSet, list.Last, [&](StoredFileListEntry& last) { last.Next = position; });
    }
    list.Last = position;
}

StoredFileListEntry LoadFileListEntry(ClaimedFiles& files, SXAddress entry) {
    return swapix::SXLoad<StoredFileListEntry>(files.FileListSet, entry);
}

}  // namespace kolvane::fileset
