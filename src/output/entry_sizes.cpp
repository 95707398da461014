#include "output/entry_sizes.h"

#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::output {
namespace {

/// Above this, d × 100 would not fit 32 bits.
constexpr i32 LargestScalableSaving = 21474836;
constexpr int ScaleShift = 7;
constexpr i32 Hundred = 100;

}  // namespace

u32 PercentReduced(EntrySizes sizes) {
    i32 input = static_cast<i32>(sizes.InputSize);
    i32 saving = static_cast<i32>(sizes.InputSize - sizes.PatchSize);
    if (saving < 1) {
        return 0;
    }
    if (saving >= input) {
        return Hundred;
    }
    if (saving > LargestScalableSaving) {
        saving >>= ScaleShift;
        input >>= ScaleShift;
    }
    return input == 0 ? 0 : static_cast<u32>(saving * Hundred / input);
}

void LogPatchSize(EntrySizes sizes) {
    if (sizes.PatchSize == 0) {
        return;
    }
    const u32 percent = static_cast<u16>(PercentReduced(sizes));
    util::LogMessage(util::LOG_PATCH_SIZE, {sizes.PatchSize, percent});
    util::ReportStatus(util::DispatcherCode::STATUS_TEXT, util::STATUS_REDUCTION,
                       {sizes.InputSize, sizes.PatchSize, percent});
}

}  // namespace kolvane::output
