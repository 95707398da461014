// The store's own state and the routines that its files share. Only the store and tests, which
// shrink memory or look at frames, include this.
//
// Invariants that every file relies on:
// - A frame handle names one descriptor for the life of the store; the descriptor names where the
//   frame's 4096 bytes lie now: a location (arena, index) in process memory or in a swap file.
// - A frame that holds data has exactly one copy: in memory while it is there, in a swap slot once
//   evicted. Loading it gives the swap slot back at once.
// - Locked frames are on no list and never move; unlocked memory frames are on the in-use list in
//   the order of their release, the least recently released at the tail, which is evicted first.
// - Descriptor blocks and page-table blocks live in frames that stay locked until shutdown. Any
//   call that may acquire an arena may move a descriptor block, so no FrameDesc reference is held
//   across such a call.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>

#include "platform/platform.h"
#include "swapix/store.h"

namespace kolvane::swapix {

using SXFrame = u32;

// ---- Errors ----

/// One argument of a store text: a number or a narrow text.
struct SXErrorArgument {
    SXErrorArgument(u32 number) : Number(number) {}
    SXErrorArgument(const char* text) : Text(text) {}
    SXErrorArgument(const std::string& text) : Text(text.c_str()) {}
    u32 Number = 0;
    const char* Text = nullptr;
};

/// Reports through SXFatalHook and never returns.
[[noreturn]] void SXError(u16 code, u16 message, std::initializer_list<SXErrorArgument> arguments);
/// Store error 9: a consistency check in `module` failed.
[[noreturn]] void SXInternalError(const char* module, u16 line);

/// The printf-like formatting of the store's texts: %s, %d, %u, %X with widths and precisions;
/// the size prefixes h and l are read and dropped.
std::string SXFormat(const char* format, std::initializer_list<SXErrorArgument> arguments);
/// The text of a store message; numbers above the table's last are its last.
const char* SXMessageText(u16 message);

namespace StoreError {
inline constexpr u16 CANNOT_OPEN_SWAP = 5;
inline constexpr u16 SWAP_SEEK = 6;
inline constexpr u16 SWAP_WRITE = 7;
inline constexpr u16 SWAP_READ = 8;
inline constexpr u16 INTERNAL = 9;
inline constexpr u16 ALREADY_STARTED = 10;
inline constexpr u16 INSUFFICIENT_MEMORY = 11;
inline constexpr u16 TERMINATED_BY_USER = 14;
inline constexpr u16 HEAP_EXHAUSTED = 15;
inline constexpr u16 HEAP_FOREIGN_BLOCK = 17;
inline constexpr u16 NOTHING_SWAPPABLE = 18;
inline constexpr u16 TREE_KEY_MISSING = 20;
inline constexpr u16 RECORD_NUMBER = 21;
inline constexpr u16 EXIT_LIST = 26;
inline constexpr u16 TOO_MANY_SWAP_FILES = 27;
inline constexpr u16 NO_CONTROL_MEMORY = 43;
inline constexpr u16 NO_MEMORY_SOURCE = 48;
inline constexpr u16 PREALLOCATION = 59;
inline constexpr u16 HEAP_WITHOUT_FREE_LISTS = 63;
inline constexpr u16 CACHE_TOO_SMALL = 68;
}  // namespace StoreError

namespace StoreMessage {
inline constexpr u16 CANNOT_OPEN_SWAP = 3;
inline constexpr u16 SWAP_CREATED = 4;
inline constexpr u16 SWAP_DELETED = 5;
inline constexpr u16 SWAP_SEEK = 6;
inline constexpr u16 SWAP_WRITE = 7;
inline constexpr u16 SWAP_READ = 8;
inline constexpr u16 TOO_MANY_SWAP_FILES = 9;
inline constexpr u16 INTERNAL = 10;
inline constexpr u16 HEADER_WORD = 11;
inline constexpr u16 INSUFFICIENT_MEMORY = 12;
inline constexpr u16 TERMINATED_BY_USER = 13;
inline constexpr u16 NOTHING_SWAPPABLE = 14;
inline constexpr u16 PROMPT = 15;
inline constexpr u16 NO_CONTROL_MEMORY = 16;
inline constexpr u16 HEADER_FORMAT = 22;
inline constexpr u16 NO_MEMORY_SOURCE = 23;
inline constexpr u16 PREALLOCATION = 27;
inline constexpr u16 HEAP_EXHAUSTED = 34;
inline constexpr u16 RECORD_NUMBER = 36;
inline constexpr u16 EXIT_LIST = 41;
inline constexpr u16 HEAP_FOREIGN_BLOCK = 54;
inline constexpr u16 TREE_KEY_MISSING = 56;
inline constexpr u16 ALREADY_STARTED = 58;
inline constexpr u16 HEAP_WITHOUT_FREE_LISTS = 90;
inline constexpr u16 CACHE_TOO_SMALL = 95;
}  // namespace StoreMessage

/// The source modules that internal errors name.
namespace Module {
inline constexpr const char* LARGE = "swapix/SRC/SXLARGE";
inline constexpr const char* CHAIN = "swapix/SRC/SXCHAIN";
inline constexpr const char* RAWPG = "swapix/SRC/SXRAWPG";
inline constexpr const char* ARENA = "swapix/SRC/SXARENA";
inline constexpr const char* ARNUTL = "swapix/SRC/SXARNUTL";
inline constexpr const char* ARNINF = "swapix/SRC/SXARNINF";
}  // namespace Module

// ---- Memory sources ----

inline constexpr u32 SourceSlots = 9;
inline constexpr u32 SourcesTried = 3;  ///< slots 0 to 2 are tried in order; slot 1 is empty
inline constexpr u32 MaxSourceBytes = 0x7FFFC000;
inline constexpr u32 NoCap = 0xFFFFFFFF;
inline constexpr u32 FramesPerArena = 128;
inline constexpr u32 ArenaBytes = FramesPerArena * SXPageSize;

/// The source handle that an arena keeps.
struct SourceHandle {
    void* Block = nullptr;  ///< process memory: the heap block
    u32 FirstPage = 0;      ///< swap files: the arena's first page in its file...
    u16 File = 0;           ///< ...and the file's number
};

/// What a source can do; a source without read and write is addressed directly.
struct SourceOperations {
    u32 (*Query)(u32& bytes);
    bool (*Acquire)(u32 frames, SourceHandle& handle);
    void (*Release)(SourceHandle& handle, u32 frames);
    void (*Read)(const SourceHandle& handle, u32 offset, u32 length, u8* buffer);
    void (*Write)(const SourceHandle& handle, u32 offset, u32 length, const u8* buffer);
};

enum class SourceKind : u32 { EMPTY = 0, SOURCE = 3 };

struct SXDevice {
    SourceKind Kind = SourceKind::EMPTY;
    u16 Granularity = 0;
    u32 ArenaSize = 0;
    u32 Maximum = 0;
    const SourceOperations* Operations = nullptr;
};

struct SourceState {
    bool Exhausted = false;
    u32 Used = 0;
    u32 Limit = 0;
};

/// Bytes available to a source, capped and rounded down to its granularity.
u32 SXDeviceAvailable(u16 source, u32 cap);
void SXDeviceSetLimit(u16 source, u32 bytes, bool roundUp);
const SXDevice& Device(u16 source);

// Process memory.
u32 SXMemQuery(u32& bytes);
bool SXMemAcquire(u32 frames, SourceHandle& handle);
void SXMemRelease(SourceHandle& handle, u32 frames);
// Swap files.
u32 SXSwapQuery(u32& bytes);
bool SXSwapAcquire(u32 frames, SourceHandle& handle);
void SXSwapRelease(SourceHandle& handle, u32 frames);
void SXSwapRead(const SourceHandle& handle, u32 offset, u32 length, u8* buffer);
void SXSwapWrite(const SourceHandle& handle, u32 offset, u32 length, const u8* buffer);
void SXSwapDeleteAll();

// ---- Frames ----

namespace FrameBit {
inline constexpr u16 INDEX = 0x7F;
inline constexpr u16 IN_USE = 0x80;
inline constexpr u16 CHANGED = 0x100;
inline constexpr u16 LOCKED = 0x200;
inline constexpr u16 HOLDS_DATA = 0x400;
inline constexpr u16 SPARE = 0x800;
}  // namespace FrameBit

struct FrameDesc {
    u16 Arena = 0;
    u16 State = 0;
    u32 Reserved = 0;
    SXFrame Previous = 0;
    SXFrame Next = 0;
};
static_assert(sizeof(FrameDesc) == 16);

struct FrameList {
    SXFrame Head = 0;
    SXFrame Tail = 0;
    u32 Count = 0;
};

inline constexpr u32 DescriptorsPerBlock = SXPageSize / sizeof(FrameDesc);
inline constexpr u32 DescriptorBlocks = 256;
inline constexpr u32 MaxDescriptors = 65535;
inline constexpr u32 MaxWaitingBlocks = 3;

namespace ArenaBit {
inline constexpr u32 IN_USE = 0x1;
}

struct SXArena {
    u32 Flags = 0;
    u32 NextFree = 0;  ///< while the descriptor is free
    u64 Created = 0;
    u32 Frames = 0;
    u8 Kind = 0;
    u8 Source = 0;
    u8* Base = nullptr;         ///< memory arenas
    SXFrame* Owners = nullptr;  ///< memory arenas: the frame at each index
    SourceHandle Handle;
};

inline constexpr u32 ArenasPerBlock = 128;
inline constexpr u32 ArenaBlocks = 32;
inline constexpr u32 MaxArenas = ArenasPerBlock * ArenaBlocks;

/// The state of an index of an arena, as large blocks see it.
enum class ArenaFrameState : u8 { FREE = 1, MOVABLE = 2, LOCKED = 3 };
struct ArenaFrameEntry {
    ArenaFrameState State = ArenaFrameState::FREE;
    SXFrame Frame = 0;
};

// ---- Page table ----

inline constexpr u32 EntriesPerTableBlock = SXPageSize / sizeof(u32);
inline constexpr u32 MaxTableBlocks = 766;
inline constexpr u32 RunHeaderEntries = 3;
inline constexpr u32 RunInUse = 0x80000000;

// ---- The state block ----

struct SwapFileEntry {
    std::string Name;
    platform::File File;  ///< empty once closed
    u32 Pages = 0;
    bool Full = false;
};
inline constexpr u16 MaxSwapFiles = 5;

struct StoreState {
    bool Started = false;
    bool TablesBuilt = false;
    bool Failed = false;  ///< an error was reported; only shutdown means anything now

    std::array<SourceState, SourceSlots> Sources = {};

    // Arenas.
    std::array<SXArena*, ArenaBlocks> ArenaDirectory = {};
    u32 ArenaCount = 0;  ///< numbers handed out so far
    u32 FreeArena = 0;   ///< head of the freed numbers
    u32 RememberedArena = 0;

    // Frame descriptors.
    std::array<FrameDesc*, DescriptorBlocks> DescriptorDirectory = {};
    std::array<SXFrame, DescriptorBlocks> DescriptorBlockFrames = {};
    std::array<u32, MaxWaitingBlocks> WaitingBlocks = {};  ///< directory entries still on the heap
    u32 WaitingCount = 0;
    u32 DescriptorCount = 0;  ///< the highest handle so far
    bool Migrating = false;
    FrameList FreeMemory;
    FrameList InUseMemory;
    FrameList FreeSwap;
    FrameList Spare;

    // Page table.
    std::array<u32*, MaxTableBlocks> TableBlocks = {};
    std::array<SXFrame, MaxTableBlocks> TableBlockFrames = {};
    u32 TableBlockCount = 0;
    u32 FreeRunHead = 0;
    u32 TopRun = 0;
    bool TopRunExists = false;

    // Swap files.
    std::array<SwapFileEntry, MaxSwapFiles> SwapFiles = {};
    u16 SwapFileCount = 0;
    std::string SwapBaseName;

    /// Head of the control blocks in use, which are linked through a header in front of each.
    void* ControlBlocks = nullptr;
};

extern StoreState Store;
/// Counts the starts of the store in this process, so that descriptors left from an earlier start
/// are known to be dead.
extern u32 Generation;
/// The static first block of arena descriptors.
extern std::array<SXArena, ArenasPerBlock> StaticArenaBlock;
/// Scratch pages of the exchanges.
extern std::array<std::array<u8, SXPageSize>, 2> ScratchPages;

/// A block of the process heap that the store frees at shutdown, unless it was released before;
/// a refusal is store error 43.
void* AllocateControlBlock(std::size_t bytes);
void ReleaseControlBlock(void* block) noexcept;

/// Zeroes the state block and installs the default hooks when that has not been done.
void PrepareState();

// ---- Frames and arenas (frames.cpp, arenas.cpp) ----
//
// Every change of an object's current page locks one frame and releases another, so the lookups
// and list steps that it takes are inline; the rest lives in frames.cpp.

inline FrameDesc& Desc(SXFrame frame) {
    return Store.DescriptorDirectory[frame / DescriptorsPerBlock][frame % DescriptorsPerBlock];
}

inline SXArena& Arena(u32 number) {
    return Store.ArenaDirectory[number / ArenasPerBlock][number % ArenasPerBlock];
}

inline void ListPushHead(FrameList& list, SXFrame frame) {
    FrameDesc& desc = Desc(frame);
    desc.Previous = 0;
    desc.Next = list.Head;
    if (list.Head != 0) {
        Desc(list.Head).Previous = frame;
    } else {
        list.Tail = frame;
    }
    list.Head = frame;
    ++list.Count;
}

inline void ListRemove(FrameList& list, SXFrame frame) {
    FrameDesc& desc = Desc(frame);
    if (desc.Previous != 0) {
        Desc(desc.Previous).Next = desc.Next;
    } else {
        list.Head = desc.Next;
    }
    if (desc.Next != 0) {
        Desc(desc.Next).Previous = desc.Previous;
    } else {
        list.Tail = desc.Previous;
    }
    desc.Previous = 0;
    desc.Next = 0;
    --list.Count;
}

SXFrame SXFrameAlloc(bool inUse);
/// SXFrameLock for a frame that is not in memory: brings it in first.
u8* SXFrameLockSwapped(SXFrame frame);

/// Takes the frame off the in-use list and returns its bytes; a frame in the swap file comes into
/// memory first.
inline u8* SXFrameLock(SXFrame frame) {
    FrameDesc& desc = Desc(frame);
    const SXArena& arena = Arena(desc.Arena);
    if (arena.Kind != static_cast<u8>(SXSource::MEMORY)) {
        return SXFrameLockSwapped(frame);
    }
    ListRemove(Store.InUseMemory, frame);
    SetBits(desc.State, FrameBit::LOCKED | FrameBit::HOLDS_DATA);
    return arena.Base + std::size_t{static_cast<u16>(desc.State & FrameBit::INDEX)} * SXPageSize;
}

inline void SXFrameRelease(SXFrame frame, bool changed) {
    FrameDesc& desc = Desc(frame);
    if (changed) {
        SetBits(desc.State, FrameBit::CHANGED);
    }
    ClearBits(desc.State, FrameBit::LOCKED);
    ListPushHead(Store.InUseMemory, frame);
}

void SXFrameFree(SXFrame frame);
SXFrame SXFrameGetMemory();
void SXFrameExchange(SXFrame a, bool moveA, SXFrame b, bool moveB);
void SXFramePreferLowest();
/// The address of a frame in memory, locked or not.
u8* FrameAddress(SXFrame frame);
bool InMemory(SXFrame frame);

/// `bytes` in: the wanted size, 0 for the source's arena size; out: the size acquired.
u32 SXArenaAcquire(u32& bytes, u16 first, u16 last);
/// Whether the source could provide an arena of its default size now, without taking it.
bool SXArenaProbe(u16 source);
void SXArenaFrameStates(u32 number, std::span<ArenaFrameEntry> table);
void SXArenaReleaseAll();
/// Frees what the descriptor and arena directories took from the heap.
void ReleaseDirectories();

// ---- Page table (page_table.cpp) ----

inline u32& TableEntry(u32 index) {
    return Store.TableBlocks[index / EntriesPerTableBlock][index % EntriesPerTableBlock];
}

u32 SXChainAlloc(u32 entries);
void SXChainFree(u32 header);
void SXChainResize(u32& base, u32 count);
void SXChainSetPages(u32& base, u32 oldCount, u32 newCount);
void ResetPageTable();

}  // namespace kolvane::swapix
