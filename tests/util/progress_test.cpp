#include "util/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::util {
namespace {

class ProgressTest : public ::testing::Test {
protected:
    ProgressTest() {
        Values.clear();
        Statuses.clear();
        Stop = false;
        Progress = {};
        Messages = {.Dispatcher = Record};
    }
    ~ProgressTest() override {
        Progress = {};
        Messages = {};
    }

    static void Report(u32 total, u32 left) {
        Progress.ProgressTotal = total;
        Progress.ProgressWork = left;
        ReportProgress();
    }

    static inline std::vector<u32> Values;
    static inline std::vector<std::string> Statuses;
    static inline bool Stop = false;

private:
    static Answer Record(DispatcherCode code, const DispatcherDatum& datum) {
        if (code == DispatcherCode::PROGRESS) {
            Values.push_back(std::get<u32>(datum));
        } else if (code == DispatcherCode::STATUS_TEXT) {
            Statuses.push_back(FNtoNarrow(std::get<const FNCHAR*>(datum)));
        }
        return Stop ? Answer::STOP : Answer::GO_ON;
    }
};

TEST_F(ProgressTest, ValuesAreTheShareDoneRoundedToTheNearest) {
    const std::vector<std::pair<u32, u32>> counters{
        {0, 0}, {3, 2}, {3, 1}, {3, 0}, {2, 1}, {65536, 65535}, {0xFFFFFFFF, 1}, {10, 20}};
    for (const auto& [total, left] : counters) {
        Report(total, left);
    }
    // More work left than there was at all counts as none done.
    EXPECT_EQ(Values, (std::vector<u32>{0x8000, 10923, 21845, 0x8000, 0x4000, 1, 0x8000, 0}));
}

TEST_F(ProgressTest, AnUnchangedValueIsReportedOnlyWhenAlwaysReportIsSet) {
    Report(4, 2);
    Report(4, 2);
    Report(400, 200);
    Progress.AlwaysReport = true;
    Report(4, 2);
    Report(4, 2);
    EXPECT_EQ(Values, (std::vector<u32>{0x4000, 0x4000, 0x4000}));
}

TEST_F(ProgressTest, TwoPassesShareTheScale) {
    Progress.TwoPassProgress = true;
    Report(0, 0);
    Report(10, 5);
    Report(10, 0);
    StartSqueezePhase();
    Progress.AlwaysReport = true;
    Report(10, 10);
    Report(10, 5);
    Report(0, 0);
    EndSqueezePhase();
    Report(10, 5);
    EXPECT_EQ(Values, (std::vector<u32>{0x4000, 0x2000, 0x4000, 0x4000, 0x6000, 0x8000, 0x2000}));
    EXPECT_EQ(Statuses, (std::vector<std::string>{"Squeezing Patch"}));
}

TEST_F(ProgressTest, TheFirstReportOfTheProcessStartsInTheFirstHalf) {
    Progress.TwoPassProgress = true;
    Progress.SqueezePhase = true;  // left over, with no phase started
    Report(10, 5);
    Report(10, 4);
    EXPECT_EQ(Values, (std::vector<u32>{0x6000, 0x2666}));
}

TEST_F(ProgressTest, AStopEndsTheCall) {
    Stop = true;
    for (const auto& step : {+[] { Report(3, 2); }, +[] { StartSqueezePhase(); }}) {
        try {
            step();
            ADD_FAILURE() << "the call went on";
        } catch (const FatalExit& exit) {
            EXPECT_EQ(exit.ErrorNumber, StopCode);
        }
    }
}

}  // namespace
}  // namespace kolvane::util
