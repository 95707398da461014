// Swap files: raw 4096-byte page images without a header, private to one start of the store.
//
// Page p of a file lies at byte p * 4096; an arena of the swap source owns a stretch of pages of
// one file. Only the newest file grows, one arena at a time, by writing a byte at its new end. The
// prompt hook decides what happens when a file cannot be created, grown, read or written.
#include "swapix/store_internal.h"

namespace kolvane::swapix {

namespace {

constexpr u8 GrowthByte = 0;

SXPromptAnswer Ask(SXPromptReason reason, std::string& name) {
    return SXHooks.SXPromptHook(reason, name);
}

/// Opens a new file under `name` or under the names the prompt hook offers, and counts it.
void CreateSwapFile(std::string name) {
    platform::File file;
    for (;;) {
        file = platform::Open(name.c_str(), platform::OpenMode::CREATE_NEW);
        if (file) {
            break;
        }
        // The hook edits a copy, so its text takes effect only with an answer that asks for a new
        // name; TRY_AGAIN repeats the open under the name that just failed.
        const std::string kept = name;
        std::string buffer = name;
        switch (Ask(SXPromptReason::CANNOT_CREATE, buffer)) {
            case SXPromptAnswer::GIVE_UP:
                SXError(StoreError::CANNOT_OPEN_SWAP, StoreMessage::CANNOT_OPEN_SWAP, {kept});
            case SXPromptAnswer::TRY_AGAIN:
                name = kept;
                break;
            default:
                name = buffer;
                break;
        }
    }
    // An entry is taken only once its file is open, so a failed attempt leaves the count as it
    // was. The index is not checked here: SXSwapExtend compares the count with MaxSwapFiles before
    // it asks for a further file.
    SwapFileEntry& entry = Store.SwapFiles[Store.SwapFileCount++];
    entry.Name = name;
    entry.File = std::move(file);
    entry.Pages = 0;
    entry.Full = false;
    SXHooks.SXPrintHook(SXFormat(SXMessageText(StoreMessage::SWAP_CREATED), {name}));
}

// Lengthens the newest file by writing its new last byte. On success the old page count becomes
// the arena's first page; on failure Pages stays as it was, so a retry aims at the same stretch.
bool GrowLastFile(u32 frames, u16& file, u32& firstPage) {
    SwapFileEntry& entry = Store.SwapFiles[Store.SwapFileCount - 1];
    // With 128 pages present and 128 wanted, the byte goes to 256 * 4096 - 1 = 1048575. The sum is
    // widened to 64 bits first, because 1048576 pages already reach 4 GiB.
    const u64 newEnd = (u64{entry.Pages} + frames) * SXPageSize - 1;
    const u8 byte = GrowthByte;
    if (!platform::Seek(entry.File, newEnd) || platform::Write(entry.File, {&byte, 1}) != 1) {
        return false;
    }
    file = static_cast<u16>(Store.SwapFileCount - 1);
    firstPage = entry.Pages;
    entry.Pages += frames;
    return true;
}

/// Reserves `frames` pages at the end of the newest swap file, making files as needed.
void SXSwapExtend(u32 frames, u16& file, u32& firstPage) {
    // CREATE leads to GROW, a failed GROW leads to ASK, and the answer leads back to one of the
    // two. The loop ends when a growth succeeds or when SXError leaves it.
    enum class Step { CREATE, GROW, ASK };
    Step step = Step::GROW;
    std::string name;
    if (Store.SwapFileCount == 0) {
        // The base name serves the first file alone; names for later files come from the prompt
        // hook.
        name = Store.SwapBaseName;
        Store.SwapBaseName.clear();
        step = Step::CREATE;
    } else if (Store.SwapFiles[Store.SwapFileCount - 1].Full) {
        // A file already marked full is not tried again until the hook has been asked.
        step = Step::ASK;
    }
    for (;;) {
        switch (step) {
            case Step::CREATE:
                CreateSwapFile(name);
                step = Step::GROW;
                break;
            case Step::GROW:
                if (GrowLastFile(frames, file, firstPage)) {
                    return;
                }
                Store.SwapFiles[Store.SwapFileCount - 1].Full = true;
                step = Step::ASK;
                break;
            case Step::ASK: {
                SwapFileEntry& last = Store.SwapFiles[Store.SwapFileCount - 1];
                // The hook sees the full file's name and may overwrite it; CREATE then uses the
                // result.
                name = last.Name;
                switch (Ask(SXPromptReason::FULL, name)) {
                    case SXPromptAnswer::GIVE_UP:
                        SXError(StoreError::TERMINATED_BY_USER, StoreMessage::TERMINATED_BY_USER,
                                {});
                    case SXPromptAnswer::TRY_AGAIN:
                        last.Full = false;
                        step = Step::GROW;
                        break;
                    case SXPromptAnswer::USE_NEW_NAME:
                        // Checked before creating, since CreateSwapFile takes the next array
                        // element without looking.
                        if (Store.SwapFileCount == MaxSwapFiles) {
                            SXError(StoreError::TOO_MANY_SWAP_FILES,
                                    StoreMessage::TOO_MANY_SWAP_FILES, {});
                        }
                        step = Step::CREATE;
                        break;
                    default:
                        step = Step::GROW;
                        break;
                }
                break;
            }
        }
    }
}

/// Positions a swap file, asking the hook while that fails.
void SeekSwap(const SwapFileEntry& entry, u64 position, SXPromptReason reason) {
    // Anything but TRY_AGAIN is fatal here, a new name included: the pages lie in this file and
    // cannot be had from another.
    while (!platform::Seek(entry.File, position)) {
        std::string name = entry.Name;
        if (Ask(reason, name) != SXPromptAnswer::TRY_AGAIN) {
            SXError(StoreError::SWAP_SEEK, StoreMessage::SWAP_SEEK,
                    {static_cast<u32>(position), entry.Name});
        }
    }
}

void SXSwapReadAt(u8* buffer, u16 file, u64 position, u32 length) {
    const SwapFileEntry& entry = Store.SwapFiles[file];
    for (;;) {
        // Each attempt seeks again, because a short transfer has moved the file position; the
        // whole length is then read anew from the start of the buffer.
        SeekSwap(entry, position, SXPromptReason::READ_FAILED);
        // A failed read counts as zero bytes, so failures and short reads take the same path to
        // the hook.
        const std::size_t read = platform::Read(entry.File, {buffer, length}).value_or(0);
        if (read == length) {
            return;
        }
        std::string name = entry.Name;
        if (Ask(SXPromptReason::READ_FAILED, name) != SXPromptAnswer::TRY_AGAIN) {
            SXError(StoreError::SWAP_READ, StoreMessage::SWAP_READ,
                    {entry.Name, static_cast<u32>(position), static_cast<u32>(read), length});
        }
    }
}

void SXSwapWriteAt(const u8* buffer, u16 file, u64 position, u32 length) {
    const SwapFileEntry& entry = Store.SwapFiles[file];
    for (;;) {
        SeekSwap(entry, position, SXPromptReason::WRITE_FAILED);
        const std::size_t written = platform::Write(entry.File, {buffer, length});
        // A partial write is a failure too, and the next round writes the full length again from
        // the same position.
        if (written == length) {
            return;
        }
        std::string name = entry.Name;
        if (Ask(SXPromptReason::WRITE_FAILED, name) != SXPromptAnswer::TRY_AGAIN) {
            SXError(StoreError::SWAP_WRITE, StoreMessage::SWAP_WRITE,
                    {length, entry.Name, static_cast<u32>(position), static_cast<u32>(written)});
        }
    }
}

// Does nothing for an entry without an open file, so it may be called repeatedly for one file or
// for elements that were never used.
void DeleteSwapFile(u16 file) {
    SwapFileEntry& entry = Store.SwapFiles[file];
    if (!entry.File) {
        return;
    }
    platform::Close(entry.File);
    entry.File.reset();
    platform::Remove(entry.Name.c_str());
    // The text is built before the entry is cleared, because it needs the name; the hook runs last
    // and already finds the file gone from the state.
    const std::string notice = SXFormat(SXMessageText(StoreMessage::SWAP_DELETED), {entry.Name});
    entry = SwapFileEntry{};
    SXHooks.SXPrintHook(notice);
}

}  // namespace

void SXSetSwapName(std::string_view name) {
    // Preparing zeroes the state block if that is still to be done, so it has to come before the
    // name is stored or the name would be lost.
    PrepareState();
    if (Store.SwapFileCount != 0) {
        return;
    }
    Store.SwapBaseName = std::string(name);
}

bool SXSwapFileExists() {
    // The count alone does not answer this: deleting a single file empties its entry but leaves
    // SwapFileCount unchanged.
    for (u16 file = 0; file < Store.SwapFileCount; ++file) {
        if (Store.SwapFiles[file].File) {
            return true;
        }
    }
    return false;
}

// Reports a fixed figure without looking at the disk; a shortage of space shows up later, when a
// file cannot grow.
u32 SXSwapQuery(u32& bytes) {
    bytes = MaxSourceBytes;
    return MaxSourceBytes;
}

// Has no false result: if the pages cannot be had, SXSwapExtend ends in SXError instead of
// returning.
bool SXSwapAcquire(u32 frames, SourceHandle& handle) {
    SXSwapExtend(frames, handle.File, handle.FirstPage);
    return true;
}

// Deletes the whole file whatever the size of the arena, so other arenas in that file lose their
// pages with it. Releasing those afterwards finds the file closed and does nothing.
void SXSwapRelease(SourceHandle& handle, u32) {
    DeleteSwapFile(handle.File);
}

void SXSwapRead(const SourceHandle& handle, u32 offset, u32 length, u8* buffer) {
    // The offset counts from the arena's start: with FirstPage 128 and offset 12288, the read
    // begins at byte 524288 + 12288 = 536576.
    SXSwapReadAt(buffer, handle.File, u64{handle.FirstPage} * SXPageSize + offset, length);
}

void SXSwapWrite(const SourceHandle& handle, u32 offset, u32 length, const u8* buffer) {
    SXSwapWriteAt(buffer, handle.File, u64{handle.FirstPage} * SXPageSize + offset, length);
}

void SXSwapDeleteAll() {
    // Visits all elements, used or not, as DeleteSwapFile skips the empty ones. The count is reset
    // afterwards so that the next start begins with element 0 and takes its name from SwapBaseName
    // again.
    for (u16 file = 0; file < MaxSwapFiles; ++file) {
        DeleteSwapFile(file);
    }
    Store.SwapFileCount = 0;
    Store.SwapBaseName.clear();
}

}  // namespace kolvane::swapix
