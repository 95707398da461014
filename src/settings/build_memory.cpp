// The store of one call: its start, the build's hooks, the BuildHeap and this layer's data sets.
#include "settings/build_memory.h"

#include <algorithm>

#include "settings/directory_list.h"
#include "settings/open_resources.h"
#include "settings/options.h"
#include "settings/string_pool.h"
#include "settings/systems.h"
#include "swapix/large_block.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path_search.h"

namespace kolvane::settings {

namespace {

constexpr u32 BuildMemoryLoadPercent = 10;
constexpr const char* DefaultSwapName = "kolvmake.swp";
constexpr FNStringView SwapTemplate = u"kv??????";
constexpr FNStringView SwapExtension = u".swp";
constexpr u32 HeapSegmentBytes = 0x7A00;
constexpr u32 HeapMaximumTotal = 65536;
constexpr u32 HeapGrowthStep = 4096;
constexpr u32 HeapFlags =
    swapix::HeapFlag::GROWS | swapix::HeapFlag::SHRINKS | swapix::HeapFlag::FREE_LISTS;
constexpr u32 ContiguousWanted = 65536;
constexpr u32 ContiguousNeeded = 49142;
constexpr i16 StoreErrorBase = 200;
constexpr char FolderSeparator = '\\';

swapix::SXHeap Heap;
swapix::SXFrameList HeapFrames;

/// How far the swap file's retries have gone; each retry tries the next place.
constexpr u32 NotRetried = 0;
constexpr u32 RetriedWithSuffix = 1;
constexpr u32 RetriedInProgramFolder = 2;
constexpr u32 RetriedInAppDataFolder = 3;
constexpr std::string_view SecondNameSuffix = ".2";
/// Swap-file retries made in this process; never reset.
u32 RetryCount = NotRetried;

void IgnoreStoreNotice(const std::string&) {}

void ShutDownStore() noexcept {
    swapix::SXShutdown();
}

void InstallHooks() {
    swapix::SXHooks.SXFatalHook = ReportSwapixError;
    swapix::SXHooks.SXPromptHook = RetrySwapFileCreate;
    swapix::SXHooks.SXPrintHook = IgnoreStoreNotice;
    swapix::SXHooks.SXKeepLockedDefault = true;
}

/// A unique name in the folder of TMP, or in the current one.
void ChooseSwapName() {
    FNString nameTemplate;
    if (const std::optional<FNString> folder = platform::EnvironmentVariable(u"TMP")) {
        nameTemplate = *folder;
        if (!nameTemplate.empty() && nameTemplate.back() != u':' && nameTemplate.back() != u'\\') {
            nameTemplate += u'\\';
        }
    }
    nameTemplate += SwapTemplate;
    const std::optional<FNString> unique = util::MakeUniqueName(nameTemplate);
    if (!unique) {
        return;  // the default name stays
    }
    Process.SwapFilePath = *unique + FNString(SwapExtension);
    swapix::SXSetSwapName(util::FNtoNarrow(Process.SwapFilePath));
}

void MakeHeap() {
    u8* segment = swapix::SXLargeAlloc(HeapFrames, HeapSegmentBytes);
    if (segment == nullptr) {
        util::PrintError(util::ERR_NOT_ENOUGH_MEMORY);
    }
    Heap = swapix::SXHeap{};
    Heap.MaximumTotal = HeapMaximumTotal;
    Heap.GrowthStep = HeapGrowthStep;
    Heap.Flags = HeapFlags;
    swapix::SXHeapAddSegment(Heap, segment, HeapSegmentBytes);
}

void CheckContiguousMemory() {
    const u32 limit = std::min(ContiguousWanted, swapix::SXDeviceLimit(swapix::SXSource::MEMORY));
    if (std::min(swapix::SXLargeProbe(limit), limit) < ContiguousNeeded) {
        util::PrintError(util::ERR_NOT_ENOUGH_MEMORY);
    }
}

/// The name with its folder replaced by `folder`; none when the name has no folder part.
std::optional<std::string> InFolder(const std::string& folder, const std::string& name) {
    const std::size_t separator = name.rfind(FolderSeparator);
    if (separator == std::string::npos) {
        return std::nullopt;
    }
    std::string moved = folder + name.substr(separator);
    if (moved.size() > MaxNameLength) {
        return std::nullopt;
    }
    return moved;
}

/// Retries with the name moved into `folder`, or gives up when it cannot be moved there.
swapix::SXPromptAnswer RetryInFolder(const std::string& folder, std::string& name) {
    const std::optional<std::string> moved = InFolder(folder, name);
    if (!moved) {
        return swapix::SXPromptAnswer::GIVE_UP;
    }
    name = *moved;
    return swapix::SXPromptAnswer::USE_NEW_NAME;
}

swapix::SXPromptAnswer RetryInProgramFolder(std::string& name) {
    const FNString program = platform::HostProgramPath();
    if (program.empty()) {
        return swapix::SXPromptAnswer::GIVE_UP;
    }
    RetryCount = RetriedInProgramFolder;
    const std::string path = util::FNtoNarrow(program);
    const std::size_t separator = path.rfind(FolderSeparator);
    if (separator == std::string::npos) {
        return swapix::SXPromptAnswer::GIVE_UP;
    }
    return RetryInFolder(path.substr(0, separator), name);
}

swapix::SXPromptAnswer RetryInAppDataFolder(std::string& name) {
    RetryCount = RetriedInAppDataFolder;
    const std::optional<FNString> folder = platform::LocalAppDataFolder();
    if (!folder) {
        return swapix::SXPromptAnswer::USE_NEW_NAME;  // the same name once more
    }
    return RetryInFolder(util::FNtoNarrow(*folder), name);
}

}  // namespace

void StartBuildStore() {
    swapix::SXMemoryLoadPercent = BuildMemoryLoadPercent;
    swapix::SXPrepare();
    // The hooks go in before the start as well, so that a store too small to start ends the call
    // rather than the process.
    InstallHooks();
    MarkOpen(OpenResource::OPEN_STORE, ShutDownStore);
    swapix::SXInit(Process.SwapFileGiven ? util::FNtoNarrow(Process.SwapFilePath)
                                         : std::string(DefaultSwapName));
    InstallHooks();
    if (!Process.SwapFileGiven) {
        ChooseSwapName();
    }
    MakeHeap();
    CheckContiguousMemory();
    // This layer's data sets; the layers above make theirs after this.
    CreateTextSets();
    CreateDirectoryList();
    CreateSystemSet();
    Call.ExtFlags = Call.LongNamesInPatch ? ExtFlag::LONG_NAMES : 0;
}

swapix::SXHeap* BuildHeap() {
    return &Heap;
}

void ReportSwapixError(u16 code, const std::string& text) {
    const std::size_t colon = text.find(':');
    std::size_t start = colon == std::string::npos ? 0 : colon + 1;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) {
        ++start;
    }
    const util::Error error{static_cast<i16>(StoreErrorBase + code), util::MSG_STORE_ERROR};
    util::PrintError(error, {std::string_view(text).substr(start)});
}

swapix::SXPromptAnswer RetrySwapFileCreate(swapix::SXPromptReason, std::string& name) {
    util::DebugReport(util::DebugLevel::NOTICE,
                      "[KMKDLL] Error 205 handling. RETRY %i. Please capture "
                      "%%TEMP%%\\kvn205log.txt",
                      {RetryCount + 1});
    util::DebugReport(util::DebugLevel::NOTICE, "[KMKDLL] Failed to create swap file '%s'",
                      {std::string_view(name)});
    switch (RetryCount) {
        case NotRetried:
            RetryCount = RetriedWithSuffix;
            if (name.size() + SecondNameSuffix.size() > MaxNameLength) {
                return swapix::SXPromptAnswer::GIVE_UP;
            }
            name += SecondNameSuffix;
            return swapix::SXPromptAnswer::USE_NEW_NAME;
        case RetriedWithSuffix:
            return RetryInProgramFolder(name);
        case RetriedInProgramFolder:
            return RetryInAppDataFolder(name);
        default:
            return swapix::SXPromptAnswer::GIVE_UP;
    }
}

}  // namespace kolvane::settings
