#include "settings/options.h"

namespace kolvane::settings {

ProcessOptions Process;
CallOptions Call;
BlockOptions Block;

/// Above every level that exists: patches are written at the latest one unless a host asks.
constexpr u32 InitialPatchFormat = 99999;
std::atomic<u32> RequestedPatchFormat{InitialPatchFormat};

namespace {

/// The flag bit that the host owns through KolvaneBuildWriteHeader.
constexpr u16 PatchFlagsKept = PatchFlag::HOST_DEFINED;

/// Behaviour bits that only the host's header or a statement of an earlier call can set.
constexpr u16 BehaviourKept = BehaviourBit::MEMBERSHIP | BehaviourBit::SHARED_FILE |
                              BehaviourBit::SELF_REG | BehaviourBit::IGNORE_DIR_INFO;

template <typename Word>
Word Carried(Word defaults, Word previous, u32 kept) {
    return static_cast<Word>((defaults & ~kept) | (previous & kept));
}

/// The compare settings that a driven build uses: those of an entry outside any file block.
BlockOptions CallBlockDefaults() {
    const CallOptions defaults;
    BlockOptions block;
    block.CompareModeBlock = defaults.CompareModeDefault;
    block.IndexStepBlock = defaults.IndexStepDefault;
    block.AddCheckBlock = defaults.AddCheckDefault;
    block.PeBindBlock = defaults.PeBindDefault;
    block.NameByPathBlock = defaults.NameByPath;
    return block;
}

}  // namespace

void ResetCallOptions() {
    const u16 previousFlags = Call.PatchFlags;
    const u16 previousBehaviour = Call.DefaultBehaviour;

    Call = {};
    Call.PatchFlags = Carried(Call.PatchFlags, previousFlags, PatchFlagsKept);
    Call.DefaultBehaviour = Carried(Call.DefaultBehaviour, previousBehaviour, BehaviourKept);
    // Fixed for the whole call, whatever a callback sets meanwhile; the writer caps the level.
    Call.PatchFormat = RequestedPatchFormat.load();
    Call.ApiFormat = Process.ApiFormat;

    Block = CallBlockDefaults();
}

}  // namespace kolvane::settings
