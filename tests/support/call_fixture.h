// For tests of the inner layers: a running call without the exports around it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "settings/build_memory.h"
#include "settings/open_resources.h"
#include "settings/options.h"
#include "support/sandbox.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/tagged_blocks.h"

namespace kolvane::test {

/// The number with which `body` ends the call; 0 when it returns.
template <typename Body>
int ErrorOf(Body&& body) {
    try {
        body();
    } catch (const util::FatalExit& exit) {
        return exit.ErrorNumber;
    }
    return 0;
}

/// The texts of the errors printed from now on, while the dispatcher stays as this sets it.
inline std::string& RecordErrorTexts() {
    static std::string printed;
    printed.clear();
    util::Messages.Dispatcher = [](util::DispatcherCode code, const util::DispatcherDatum& datum) {
        if (code == util::DispatcherCode::ERROR_TEXT) {
            printed += std::get<std::string_view>(datum);
        }
        return util::Answer::GO_ON;
    };
    return printed;
}

/// A sandbox, default options, long names, a started store, and a record of the warnings.
class CallFixture : public ::testing::Test {
protected:
    CallFixture() { BeginCall(); }
    ~CallFixture() override { EndCall(); }

    static void BeginCall() {
        Warnings.clear();
        settings::Process = {};
        settings::Call = {};
        settings::ResetCallOptions();
        util::Messages = {.Dispatcher = Record};
        util::SetFileApiMode(CodePage::OEM);
        util::LongNameMode = true;
        settings::Call.LongNamesInPatch = true;
        settings::StartBuildStore();
    }

    static void EndCall() {
        settings::ReleaseOpenResources();
        settings::SettleCreatedFiles(false);
        util::SweepTaggedBlocks(util::AllocTag);
    }

    /// The numbers of the warnings given since BeginCall, in order.
    static inline std::vector<int> Warnings;
    Sandbox Folder;

private:
    static util::Answer Record(util::DispatcherCode code, const util::DispatcherDatum& datum) {
        if (code == util::DispatcherCode::WARNING) {
            Warnings.push_back(static_cast<int>(std::get<WarningRecord*>(datum)->Number));
        }
        return util::Answer::GO_ON;
    }
};

}  // namespace kolvane::test
