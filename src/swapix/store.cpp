// Start-up, the memory-source table, errors, default hooks and shutdown.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "swapix/store_internal.h"

namespace kolvane::swapix {

StoreState Store;
// The first block of arena descriptors is static, so the directory has an entry before anything
// has been allocated.
std::array<SXArena, ArenasPerBlock> StaticArenaBlock;
std::array<std::array<u8, SXPageSize>, 2> ScratchPages;
SXHookTable SXHooks;
// Goes up with each SXInit and is not reset by PrepareState, so it differs between one start and
// the next.
u32 Generation = 0;
u32 SXMemoryLoadPercent = 100;

namespace {

// What lives as long as the process.
bool Prepared = false;
// Stays set across SXShutdown, so a later start reuses the table, including the memory maximum
// measured the first time.
bool SourceTableFilled = false;
bool ExitListRegistered = false;
// Counts what SXMemAcquire has obtained and SXMemRelease has not yet returned; SXMemQuery derives
// its floor from it.
u32 BytesHeldByMemory = 0;
std::array<SXDevice, SourceSlots> Devices = {};

constexpr u32 MinimumMemoryMaximum = MiB;
/// The swap file grows as far as a 32-bit address reaches.
constexpr u32 SwapMaximum = 0xFFFFFFFF;
constexpr u32 RequiredLimitKb = 100;
constexpr u32 RequiredAvailableKb = 132;
constexpr u32 ReservedMemory = 32 * KiB;
constexpr u32 PreallocatedKb = 100;
// A percentage of a percentage: 100 percent of a 60 percent load is 6000 of 10000.
constexpr u32 PercentScale = 10000;

// Memory has no read or write operation, because its frames are used in place.
constexpr SourceOperations MemoryOperations = {SXMemQuery, SXMemAcquire, SXMemRelease, nullptr,
                                               nullptr};
constexpr SourceOperations SwapOperations = {SXSwapQuery, SXSwapAcquire, SXSwapRelease, SXSwapRead,
                                             SXSwapWrite};

// The store's message table; entries that nothing uses are empty.
constexpr u16 LastMessage = 34;
// Every entry starts as an empty string, so a number without a message yields empty text, not a
// null pointer.
constexpr std::array<const char*, LastMessage + 1> Messages = [] {
    std::array<const char*, LastMessage + 1> table{};
    table.fill("");
    table[StoreMessage::CANNOT_OPEN_SWAP] = "Cannot open swap file '%s'.\n";
    table[StoreMessage::SWAP_CREATED] = "\nTemporary swap file '%s' created.\n";
    table[StoreMessage::SWAP_DELETED] = "\nTemporary swap file '%s' deleted.\n";
    table[StoreMessage::SWAP_SEEK] = "Cannot seek to\n  position %lXH in swap file '%s'.\n";
    table[StoreMessage::SWAP_WRITE] =
        "Write of %hXH bytes to\n  swap file '%s' at position %lXH\n  returns %hXH. You are "
        "probably out of disk space.\n";
    table[StoreMessage::SWAP_READ] =
        "Read from swap file\n  '%s' at position %lXH returns\n  %hXH when %hXH bytes were "
        "requested.\n";
    table[StoreMessage::TOO_MANY_SWAP_FILES] =
        "The maximum number\n  of swap files has been reached.\n";
    table[StoreMessage::INTERNAL] = "Internal error in\n  source file '%s' at line %hd.\n";
    table[StoreMessage::HEADER_WORD] = "Swapix error";
    table[StoreMessage::INSUFFICIENT_MEMORY] =
        "Insufficient memory is\n  available to run this program. %huK is\n  required, but only "
        "%huK is available.\n";
    table[StoreMessage::TERMINATED_BY_USER] = "Program terminated by user.\n";
    table[StoreMessage::NOTHING_SWAPPABLE] =
        "Need to swap, but nothing is\n  swappable. Out of memory. Free more memory and retry.\n";
    table[StoreMessage::PROMPT] = "\nEnter the name for a new swap file: ";
    table[StoreMessage::NO_CONTROL_MEMORY] =
        "Cannot allocate\n  space to hold internal information.\n";
    table[StoreMessage::HEADER_FORMAT] = "\n%s esxd%4.4hu: ";
    table[StoreMessage::NO_MEMORY_SOURCE] =
        "Cannot allocate additional\n  memory resources from any source.\n";
    table[StoreMessage::PREALLOCATION] =
        "Failed to allocate required memory which\n  appeared to be available.\n";
    table[LastMessage] = "Error encountered in Swapix memory management.";
    return table;
}();

// Repeats the text on standard output when that is redirected, so the captured output shows it
// too. std::exit runs the registered exit handler, and with it SXShutdown.
[[noreturn]] void SXDefaultFatal(u16, const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    if (!platform::StandardOutputIsTerminal()) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    std::exit(1);
}

// Asks only when a file cannot be created or is full. End of input or an empty line gives up, and
// `name` is changed only when a new name is returned.
SXPromptAnswer SXDefaultPrompt(SXPromptReason reason, std::string& name) {
    if (reason != SXPromptReason::CANNOT_CREATE && reason != SXPromptReason::FULL) {
        return SXPromptAnswer::GIVE_UP;
    }
    std::fputs(SXMessageText(StoreMessage::PROMPT), stderr);
    std::array<char, NameCapacity> line{};
    if (std::fgets(line.data(), static_cast<int>(line.size()), stdin) == nullptr) {
        return SXPromptAnswer::GIVE_UP;
    }
    std::string answer(line.data());
    if (!answer.empty() && answer.back() == '\n') {
        answer.pop_back();
    }
    if (answer.empty()) {
        return SXPromptAnswer::GIVE_UP;
    }
    name = answer;
    return SXPromptAnswer::USE_NEW_NAME;
}

void SXDefaultPrint(const std::string& text) {
    std::fputs(text.c_str(), stdout);
}

/// Available physical memory, clipped. The load-scaled figure never lowers it (see the header).
u32 AvailablePhysical() {
    const platform::MemoryStatus status = platform::QueryMemory();
    const u64 available = status.AvailablePhysical;
    // Clipping keeps the subtraction below from wrapping: a setting of 200 with a load of 60 gives
    // 12000, which becomes 10000 and scales the figure to 0.
    const u64 load = std::min<u64>(u64{SXMemoryLoadPercent} * status.LoadPercent, PercentScale);
    const u64 scaled = available * (PercentScale - load) / PercentScale;
    return static_cast<u32>(std::min<u64>(std::max(available, scaled), MaxSourceBytes));
}

// Must run before ResetLimits, which takes the kinds and maxima from this table. The memory
// maximum is at least MinimumMemoryMaximum, however little is free at the time.
void FillSourceTable() {
    if (SourceTableFilled) {
        return;
    }
    SourceTableFilled = true;
    Devices = {};
    Devices[static_cast<u16>(SXSource::MEMORY)] = {
        SourceKind::SOURCE, SXPageSize, ArenaBytes,
        std::max(AvailablePhysical(), MinimumMemoryMaximum), &MemoryOperations};
    Devices[static_cast<u16>(SXSource::SWAP)] = {SourceKind::SOURCE, SXPageSize, ArenaBytes,
                                                 SwapMaximum, &SwapOperations};
    BytesHeldByMemory = 0;
}

void ExitListShutdown() {
    SXShutdown();
}

// Puts each source back to its full limit, capped by the maximum in the device table.
void ResetLimits() {
    for (u16 source = 0; source < SourcesTried; ++source) {
        if (Devices[source].Kind == SourceKind::SOURCE) {
            Store.Sources[source].Exhausted = false;
            Store.Sources[source].Limit = SXDeviceAvailable(source, Devices[source].Maximum);
        }
    }
}

// Runs once per prepared state; PrepareState replaces Store, which makes the next call build
// again. The exit handler has its own process-wide flag, so that a restart does not register it
// twice.
void BuildTables() {
    if (Store.TablesBuilt) {
        return;
    }
    Store.TablesBuilt = true;
    Store.ArenaCount = 0;
    Store.ArenaDirectory = {};
    Store.ArenaDirectory[0] = StaticArenaBlock.data();
    StaticArenaBlock = {};
    Store.FreeArena = 0;
    ResetLimits();
    if (!ExitListRegistered) {
        if (std::atexit(ExitListShutdown) != 0) {
            SXError(StoreError::EXIT_LIST, StoreMessage::EXIT_LIST, {});
        }
        ExitListRegistered = true;
    }
}

// Obtains memory up front until at least PreallocatedKb is held. The last arena may overshoot:
// with arenas of 64 KB, two would be taken for 128 KB. A return of 0 means that nothing was
// acquired, which is fatal here.
void Preallocate() {
    u32 totalKb = 0;
    while (totalKb < PreallocatedKb) {
        u32 bytes = 0;
        const u16 memory = static_cast<u16>(SXSource::MEMORY);
        if (SXArenaAcquire(bytes, memory, memory) == 0) {
            SXError(StoreError::PREALLOCATION, StoreMessage::PREALLOCATION, {});
        }
        totalKb += bytes / KiB;
    }
}

/// Formats one conversion; `spec` holds it without its size prefixes.
void AppendConversion(std::string& out, const std::string& spec, char conversion,
                      const SXErrorArgument* argument) {
    std::array<char, 512> buffer{};
    if (conversion == 's') {
        const char* text = argument != nullptr && argument->Text != nullptr ? argument->Text : "";
        std::snprintf(buffer.data(), buffer.size(), spec.c_str(), text);
    } else {
        const u32 number = argument != nullptr ? argument->Number : 0;
        if (conversion == 'd' || conversion == 'i') {
            std::snprintf(buffer.data(), buffer.size(), spec.c_str(), static_cast<int>(number));
        } else {
            std::snprintf(buffer.data(), buffer.size(), spec.c_str(),
                          static_cast<unsigned>(number));
        }
    }
    out += buffer.data();
}

/// The header in front of a control block.
struct ControlLink {
    ControlLink* Next;
    ControlLink* Previous;
};
// The caller's bytes start this far behind the link. AllocateControlBlock adds the distance and
// ReleaseControlBlock subtracts it, so both must use the same value.
constexpr std::size_t ControlHeaderBytes = 16;
static_assert(sizeof(ControlLink) <= ControlHeaderBytes);

void ReleaseControlBlocks() noexcept {
    auto* link = static_cast<ControlLink*>(Store.ControlBlocks);
    while (link != nullptr) {
        // The successor is read first, because the link lies inside the block being released.
        ControlLink* next = link->Next;
        platform::Release(link);
        link = next;
    }
    Store.ControlBlocks = nullptr;
}

}  // namespace

// Never returns null, as a failed allocation ends in SXError. The new block becomes the head of
// the list.
void* AllocateControlBlock(std::size_t bytes) {
    auto* link = static_cast<ControlLink*>(platform::Allocate(bytes + ControlHeaderBytes));
    if (link == nullptr) {
        SXError(StoreError::NO_CONTROL_MEMORY, StoreMessage::NO_CONTROL_MEMORY, {});
    }
    link->Previous = nullptr;
    link->Next = static_cast<ControlLink*>(Store.ControlBlocks);
    if (link->Next != nullptr) {
        link->Next->Previous = link;
    }
    Store.ControlBlocks = link;
    return reinterpret_cast<u8*>(link) + ControlHeaderBytes;
}

// Accepts null, and otherwise only a pointer that AllocateControlBlock returned and that has not
// been released, since the link is read from the bytes in front of it.
void ReleaseControlBlock(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    auto* link = reinterpret_cast<ControlLink*>(static_cast<u8*>(block) - ControlHeaderBytes);
    // No predecessor means that the block is the head, so the list itself must move on.
    if (link->Previous != nullptr) {
        link->Previous->Next = link->Next;
    } else {
        Store.ControlBlocks = link->Next;
    }
    if (link->Next != nullptr) {
        link->Next->Previous = link->Previous;
    }
    platform::Release(link);
}

const SXDevice& Device(u16 source) {
    return Devices[source];
}

const char* SXMessageText(u16 message) {
    // Numbers past the end fall back to the last message: 40 gives entry 34.
    return Messages[std::min(message, LastMessage)];
}

// A small printf over a typed argument list. Each conversion is rebuilt as its own format and
// takes the next argument: `%4.4hu` becomes `%4.4u`, and 5 prints as 0005; `%hXH` becomes `%X`
// followed by a plain H, and 255 prints as FFH.
std::string SXFormat(const char* format, std::initializer_list<SXErrorArgument> arguments) {
    std::string out;
    const SXErrorArgument* next = arguments.begin();
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string spec = "%";
        ++p;
        while (*p != '\0' && std::string_view("-+ 0#.0123456789").find(*p) != std::string::npos) {
            spec += *p++;
        }
        // Size prefixes are dropped because AppendConversion passes every number as a plain int or
        // unsigned; a kept `l` would make snprintf read the wrong type.
        while (*p == 'h' || *p == 'l') {
            ++p;
        }
        // A format that ends inside a conversion stops here; the loop's own increment would
        // otherwise step past the terminator.
        if (*p == '\0') {
            break;
        }
        const char conversion = *p == 'i' ? 'd' : *p;
        spec += conversion;
        const SXErrorArgument* argument = next != arguments.end() ? next++ : nullptr;
        AppendConversion(out, spec, conversion, argument);
    }
    return out;
}

// Gives Store and the hooks their initial values once until the next SXShutdown. Hooks installed
// earlier are replaced by the defaults at that point, so they have to be set after preparation,
// and again after a shutdown.
void PrepareState() {
    if (Prepared) {
        return;
    }
    Prepared = true;
    Store = StoreState{};
    SXHooks = {SXDefaultFatal, SXDefaultPrompt, SXDefaultPrint, false};
    Store.RememberedArena = 0;
    Store.ArenaDirectory[0] = StaticArenaBlock.data();
}

// Does not return. The text is complete before any state changes, since the arguments may point
// into that state.
void SXError(u16 code, u16 message, std::initializer_list<SXErrorArgument> arguments) {
    std::string text = SXFormat(SXMessageText(StoreMessage::HEADER_FORMAT),
                                {SXMessageText(StoreMessage::HEADER_WORD), u32{code}});
    text += SXFormat(SXMessageText(message), arguments);
    // An error can come before any preparation, and the hook pointer must be set by then.
    PrepareState();
    // Set before the hook runs, because the hook may exit the process, and code running on the way
    // out, such as SXSpanClose, checks it.
    Store.Failed = true;
    SXHooks.SXFatalHook(code, text);
    std::abort();  // the hook broke its promise not to return
}

void SXInternalError(const char* module, u16 line) {
    SXError(StoreError::INTERNAL, StoreMessage::INTERNAL, {module, u32{line}});
}

// The query reports what can still be obtained, so the bytes already in use are added to get the
// total. With 900 KB obtainable and 100 KB used the total is 1000 KB, and a cap of 600 KB lowers
// it to 600 KB, before rounding down to the granularity.
u32 SXDeviceAvailable(u16 source, u32 cap) {
    const SXDevice& device = Devices[source];
    if (device.Kind != SourceKind::SOURCE) {
        return 0;
    }
    u32 bytes = 0;
    u64 available = u64{device.Operations->Query(bytes)} + Store.Sources[source].Used;
    if (cap != NoCap) {
        available = std::min<u64>(available, cap);
    }
    available = RoundDown<u64>(available, device.Granularity);
    return static_cast<u32>(std::min<u64>(available, MaxSourceBytes));
}

// NoCap asks for everything available. Any other value is rounded to the granularity and then held
// between what is in use and what is available.
void SXDeviceSetLimit(u16 source, u32 bytes, bool roundUp) {
    const SXDevice& device = Devices[source];
    if (device.Kind != SourceKind::SOURCE) {
        return;
    }
    SourceState& state = Store.Sources[source];
    const u32 maximum = SXDeviceAvailable(source, NoCap);
    u64 limit = maximum;
    if (bytes != NoCap) {
        limit = roundUp ? RoundUp<u64>(bytes, device.Granularity)
                        : RoundDown<u64>(bytes, device.Granularity);
    }
    // The limit never drops below the bytes in use. The upper bound is raised to at least that
    // value, because std::clamp requires its bounds in order.
    limit = std::clamp<u64>(limit, state.Used, std::max(maximum, state.Used));
    state.Limit = static_cast<u32>(limit);
    state.Exhausted = false;
}

// `bytes` receives the measured figure, while the return value may be higher. The floor is what is
// left of the minimum: with 300 KiB held it is 724 KiB, and from 1 MiB on it is 0, where the test
// also prevents an unsigned wrap.
u32 SXMemQuery(u32& bytes) {
    const u32 available = AvailablePhysical();
    bytes = available;
    const u32 floor =
        BytesHeldByMemory < MinimumMemoryMaximum ? MinimumMemoryMaximum - BytesHeldByMemory : 0;
    return std::max(available, floor);
}

bool SXMemAcquire(u32 frames, SourceHandle& handle) {
    const std::size_t size = std::size_t{frames} * SXPageSize;
    handle.Block = platform::Allocate(size);
    if (handle.Block == nullptr) {
        return false;
    }
    // Counted only after success, so a failed attempt leaves the total as it was.
    BytesHeldByMemory += static_cast<u32>(size);
    return true;
}

// `frames` must be the count the block was acquired with, or the running total drifts.
void SXMemRelease(SourceHandle& handle, u32 frames) {
    platform::Release(handle.Block);
    handle.Block = nullptr;
    BytesHeldByMemory -= frames * SXPageSize;
}

// The order matters: preparation resets Store, and building the tables computes limits from the
// source table. It does not start the store, so it may run before SXInit.
void SXPrepare() {
    PrepareState();
    FillSourceTable();
    BuildTables();
}

bool SXStarted() {
    return Prepared && Store.Started;
}

u32 SXDeviceLimit(SXSource source) {
    SXPrepare();
    const u16 slot = static_cast<u16>(source);
    return Devices[slot].Kind == SourceKind::SOURCE ? Store.Sources[slot].Limit : 0;
}

// Starting twice without a shutdown in between is fatal. Limits set between SXPrepare and this
// call survive, because the tables are not built again.
void SXInit(std::string_view swapName) {
    PrepareState();
    if (Store.Started) {
        SXError(StoreError::ALREADY_STARTED, StoreMessage::ALREADY_STARTED, {});
    }
    FillSourceTable();
    BuildTables();
    ResetPageTable();
    // A swap file that already exists keeps its name.
    if (Store.SwapFileCount == 0) {
        SXSetSwapName(swapName);
    }
    const u16 memory = static_cast<u16>(SXSource::MEMORY);
    const u32 available = SXDeviceAvailable(memory, NoCap);
    const u32 limit = Store.Sources[memory].Limit;
    if (limit < RequiredLimitKb * KiB) {
        SXError(StoreError::INSUFFICIENT_MEMORY, StoreMessage::INSUFFICIENT_MEMORY,
                {RequiredLimitKb, limit / KiB});
    }
    // The 132 KB are the 100 KB required as a limit plus the 32 KB kept in reserve.
    if (available < RequiredAvailableKb * KiB) {
        SXError(StoreError::INSUFFICIENT_MEMORY, StoreMessage::INSUFFICIENT_MEMORY,
                {RequiredAvailableKb, available / KiB});
    }
    // Keeps ReservedMemory out of the store's reach. With 1000 KiB available and a limit of 990
    // KiB the gap is only 10 KiB, so the limit drops to 968 KiB, rounded down to the granularity.
    if (available - limit < ReservedMemory) {
        SXDeviceSetLimit(memory, available - ReservedMemory, false);
    }
    Store.Started = true;
    ++Generation;
    Preallocate();
}

// Also runs from the exit handler, and a second call returns at once because Prepared is cleared
// at the end.
void SXShutdown() noexcept {
    if (!Prepared) {
        return;
    }
    // A start that failed midway may hold resources without Started being set, so those are looked
    // for as well.
    const bool acquired = Store.ArenaCount > 0 || Store.WaitingCount > 0 ||
                          Store.SwapFileCount > 0 || Store.ControlBlocks != nullptr || Store.Failed;
    if (!Store.Started && !acquired) {
        return;
    }
    // Arenas go first, since their descriptors are reached through the directories released next.
    SXArenaReleaseAll();
    ReleaseDirectories();
    ReleaseControlBlocks();
    Store.Started = false;
    // Makes the next preparation build a fresh Store, so the store can be started again in the
    // same process.
    Prepared = false;
}

}  // namespace kolvane::swapix
