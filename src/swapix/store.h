// Swapix, the paged store: start-up, hooks and shutdown.
//
// The store is one process-wide instance without locks. It keeps data in 4096-byte frames, which
// move to swap files when process memory runs short. Every failure ends in SXFatalHook; after that
// the only meaningful operation is SXShutdown, and closing or freeing anything does nothing, so
// that scope guards may still run.
#pragma once

#include "platform/basics.h"

namespace kolvane::swapix {

/// A byte address inside one object.
using SXAddress = u32;
inline constexpr SXAddress SXNone = 0xFFFFFFFF;

inline constexpr u32 SXPageSize = 4096;

enum class SXSource : u16 { MEMORY = 0, SWAP = 2 };

enum class SXPromptReason : u16 { CANNOT_CREATE = 0, READ_FAILED = 2, WRITE_FAILED = 3, FULL = 4 };
enum class SXPromptAnswer : u16 { GIVE_UP, TRY_AGAIN, USE_NEW_NAME };

/// Preparing the store puts the defaults here, so set them afterwards.
struct SXHookTable {
    /// Must not return.
    void (*SXFatalHook)(u16 code, const std::string& text);
    /// `name` is the swap file's name, and receives the new one for USE_NEW_NAME.
    SXPromptAnswer (*SXPromptHook)(SXPromptReason reason, std::string& name);
    void (*SXPrintHook)(const std::string& text);
    /// Whether new objects keep their current page locked between operations.
    bool SXKeepLockedDefault;
};
extern SXHookTable SXHooks;

/// How far the machine's memory load counts against the memory that the store may take.
extern u32 SXMemoryLoadPercent;

void SXPrepare();
/// Starts the store. The swap file is created only when a frame must first be evicted.
void SXInit(std::string_view swapName);
/// Gives back all memory and deletes the swap files, also after an SXInit that failed. Every
/// object dies with it.
void SXShutdown() noexcept;

/// The bytes that a source may supply.
u32 SXDeviceLimit(SXSource source);

/// Whether SXInit has started the store and SXShutdown has not yet ended it.
bool SXStarted();

/// Does nothing once a swap file exists.
void SXSetSwapName(std::string_view name);
bool SXSwapFileExists();

}  // namespace kolvane::swapix
