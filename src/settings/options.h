// The options that steer a build, grouped by how long they live.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include "settings/flags.h"
#include "settings/lists.h"
#include "settings/string_pool.h"
#include "settings/systems.h"
#include "util/listing.h"

namespace kolvane::settings {

enum class InterfaceFormat : u8 {
    PATCH = KOLVANE_FORMAT_PATCH,
    WIDE_ENTRY = KOLVANE_FORMAT_WIDE_ENTRY,
    MINIMAL_ENTRY = KOLVANE_FORMAT_MINIMAL_ENTRY,
    PLAIN_ENTRY = KOLVANE_FORMAT_PLAIN_ENTRY
};

enum class CompareType : u16 { TOLERANT, EXACT, BY_EXTENSION };

struct CompiledScript {
    u32 ScriptLineCount = 0;
    std::vector<u8> Code;
};

/// The root key and the two registry scripts of the header.
struct FileKeyBlock {
    Key RootKey;
    CompiledScript PreRegScript;
    CompiledScript RegScript;
};

struct PatchTotals {
    u32 MaxEntryAmount = 0;
    u32 SumEntryAmount = 0;
    u32 SumEntryAmount2 = 0;
    u32 EntryCount = 0;
};

/// What keeps its value from call to call.
struct ProcessOptions {
    u16 PatchFlags2 = 0;
    u16 DefaultBehaviour2 = 0;
    bool AutoMatch = true;
    u32 Radix = 10;
    bool IgnoreShortName = false;
    bool HistoryWarned = false;
    FNString BackupDir;
    std::optional<FNString> TempDir;
    std::array<std::optional<FNString>, 2> HeaderStrings;
    std::array<std::optional<FNString>, 3> MsiInfo;

    FNString SwapFilePath;
    bool SwapFileGiven = false;
    InterfaceFormat ApiFormat = InterfaceFormat::PATCH;
    bool DebugLogOn = false;
    u32 MemorySizeKb = 0;  ///< 0: derive it from the physical memory
};

/// What every long call starts afresh.
struct CallOptions {
    // The header.
    u16 PatchFlags = PatchFlag::EXT_FLAGS | PatchFlag::CONFIRM | PatchFlag::VERBOSE |
                     UserLevelBits(UserLevel::ADVANCED) | PatchFlag::MESSAGE;
    u16 DefaultBehaviour = BehaviourBit::PATH_SEARCH | BehaviourBit::SUBDIR_SEARCH;
    u32 ExtFlags = 0;
    u16 DefaultValue44 = 0;  ///< the attributes that comparisons ignore
    PoolString GlobalDoBefore = NoPoolString;
    PoolString GlobalDoAfter = NoPoolString;
    FNString Password;
    FileKeyBlock HeaderSubBlock;
    PatchTotals Totals;

    // The form of the output. The first two are copies of the settings, so that a host that changes
    // those from a callback cannot change the form of a file halfway through.
    u32 PatchFormat = Level::LATEST;
    InterfaceFormat ApiFormat = InterfaceFormat::PATCH;
    bool PackedStrings = false;
    bool LongNamesInPatch = false;
    bool Compress = true;

    // The outputs.
    FNString PatchName = u"PATCH";
    bool MakePatch = true;
    bool MakeDocument = true;
    bool UniqueOutputName = false;
    bool KeepErrorFile = false;

    // Files and comparisons.
    CompareType CompareModeDefault = CompareType::BY_EXTENSION;
    u16 IndexStepDefault = 1;
    bool AddCheckDefault = false;
    bool PeBindDefault = false;
    bool NameByPath = false;
    bool Partial = false;
    bool TestPatches = false;
    bool NoThreadPriority = false;
    bool CorrectionWidth = false;
    bool NoCreateSubdirGiven = false;

    // Where the parser or the replay stands.
    u16 SystemIndex = NoIndex;
    bool RecursiveMatch = false;
};

/// The bits of a behaviour word that a file block sets or clears.
struct BehaviourOverride {
    bool Given = false;
    u16 Mask = 0;
    u16 Values = 0;

    /// Gives `bits` the value that they have in `values`.
    void Set(u16 bits, u16 values) {
        Given = true;
        Mask |= bits;
        Values = static_cast<u16>((Values & ~bits) | (values & bits));
    }
    u16 AppliedTo(u16 defaults) const {
        return static_cast<u16>((defaults & ~Mask) | (Values & Mask));
    }
};

/// What lasts from BEGINFILE to ENDFILE, or for one driven comparison. Outside, all is default.
struct BlockOptions {
    bool InsideFileBlock = false;
    bool GroupMode = false;

    BehaviourOverride EntryBehaviour;
    BehaviourOverride EntryBehaviour2;
    std::optional<FNString> EntryName;
    bool EntryNameUsed = false;
    bool DirIdGiven = false;
    u16 DirId = NoIndex;
    u16 DirIdLong = NoIndex;
    DirectoryKind DirIdKind = DirectoryKind::NONE;
    std::optional<u16> Value44;
    std::optional<u32> Value48;  ///< the MEMBERSHIP groups
    PoolString DoBefore = NoPoolString;
    PoolString DoAfter = NoPoolString;

    std::optional<CompareType> CompareModeBlock;
    std::optional<u16> IndexStepBlock;
    std::optional<bool> AddCheckBlock;
    bool PeBindBlock = false;
    bool NameByPathBlock = false;

    /// The ranges of the file statement in hand.
    ByteHandlingLists PendingByteHandling;
};

extern ProcessOptions Process;
extern CallOptions Call;
extern BlockOptions Block;

/// The level for patches yet to be begun. It lasts for the process, and any thread may set it.
extern std::atomic<u32> RequestedPatchFormat;

/// Gives Call and Block their defaults, but for the few flag bits that outlive a call.
void ResetCallOptions();

inline bool IsHistoryBuild() {
    return HasAny(Call.PatchFlags, PatchFlag::HISTORY);
}

inline util::ListingOptions CurrentListingOptions() {
    return {.IgnoreShortName = Process.IgnoreShortName,
            .MarkOddSeconds = Call.PatchFormat >= Level::BEHAVIOUR2};
}

}  // namespace kolvane::settings
