#include "diff/comparison.h"

#include "diff/engine.h"
#include "platform/platform.h"
#include "settings/options.h"
#include "util/messages.h"
#include "util/progress.h"

namespace kolvane::diff {

namespace {

/// The budget of mismatches within 16 bytes that a match may run over.
constexpr u32 TolerantBudget = 9;
constexpr u32 ExactBudget = 1;

/// Raises the thread's priority one step for as long as it lives, and always puts back what was.
class PriorityRaise {
public:
    explicit PriorityRaise(bool raise) : raised_(raise) {
        if (raised_) {
            previous_ = platform::ThreadPriority();
            platform::ChangeThreadPriority(previous_ + 1);
        }
    }
    ~PriorityRaise() {
        if (raised_) {
            platform::ChangeThreadPriority(previous_);
        }
    }
    PriorityRaise(const PriorityRaise&) = delete;
    PriorityRaise& operator=(const PriorityRaise&) = delete;

private:
    bool raised_ = false;
    int previous_ = 0;
};

}  // namespace

CompareSettings CurrentCompareSettings(u32 indexStep, bool tolerant) {
    return {.IndexStep = indexStep,
            .Tolerant = tolerant,
            .PatchFormat = settings::Call.PatchFormat,
            .CorrectionWidth = settings::Call.CorrectionWidth,
            .RaisePriority = !settings::Call.NoThreadPriority,
            .MemorySizeKb = settings::Process.MemorySizeKb};
}

void FileCompareWork(FileSetPair& sets, const PortionListPair& portions, BlockMap& map,
                     const CompareSettings& settings, PatchList& records, ItemList& corrections) {
    Engine engine{sets, portions, map, settings, records, corrections};
    engine.KeyStep = 2 * settings.IndexStep + 1;
    engine.Budget = settings.Tolerant ? TolerantBudget : ExactBudget;
    engine.Runs = settings.PatchFormat >= settings::Level::RUNS;
    util::Progress.AlwaysReport = true;
    util::ReportProgress();
    const PriorityRaise priority(settings.RaisePriority);

    util::DebugReport(util::DebugLevel::STEP, "FIRST PHASE FILE COMPARISON");
    IndexAndMatch(engine);
    util::DebugReport(util::DebugLevel::STEP, "FIRST PHASE FILE COMPARISON COMPLETE");
    ChooseCopies(engine);
    EmitRecords(engine);
    UnmapFileSet(sets[settings::OLD]);
    UnmapFileSet(sets[settings::NEW]);
}

}  // namespace kolvane::diff
