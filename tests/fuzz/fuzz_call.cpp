#include "fuzz_call.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/posix/simulation.h"
#include "settings/build_memory.h"
#include "settings/open_resources.h"
#include "settings/options.h"
#include "support/sandbox.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/tagged_blocks.h"

namespace kolvane::fuzz {
namespace {

/// The error text of the input, for the report of a finding.
std::string ErrorText;

util::Answer KeepErrorText(util::DispatcherCode code, const util::DispatcherDatum& datum) {
    if (code == util::DispatcherCode::ERROR_TEXT) {
        ErrorText += std::get<std::string_view>(datum);
    }
    return util::Answer::GO_ON;
}

/// What an internal error, a broken invariant, ends the call with: errors of the utility table
/// end it 100 above their own number.
constexpr i32 InternalErrorExit = 100 + util::ERR_INTERNAL.Number;

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n%s\n", what, ErrorText.c_str());
    std::abort();
}

void BeginCall() {
    settings::Process = {};
    settings::Call = {};
    settings::ResetCallOptions();
    ErrorText.clear();
    util::Messages = {.Dispatcher = KeepErrorText};
    util::SetFileApiMode(CodePage::OEM);
    util::LongNameMode = true;
    settings::Call.LongNamesInPatch = true;
    settings::StartBuildStore();
}

void EndCall() {
    settings::ReleaseOpenResources();
    settings::SettleCreatedFiles(false);
    util::SweepTaggedBlocks(util::AllocTag);
    util::Messages = {};
}

/// Left from the last input: its files, so that each input starts from an empty folder.
void EmptyCurrentFolder() {
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::filesystem::remove_all(entry.path());
    }
}

}  // namespace

FNString Name(std::string_view ascii) {
    return FNString(ascii.begin(), ascii.end());
}

void RunInCall(const std::function<void()>& body) {
    // One folder for the whole run: making one per input would cost more than most inputs do.
    static const auto folder = std::make_unique<test::Sandbox>();
    EmptyCurrentFolder();
    const int blocks = platform::LiveBlockCount();
    const int handles = platform::OpenHandleCount();
    BeginCall();
    try {
        body();
    } catch (const util::FatalExit& exit) {
        if (exit.ErrorNumber == InternalErrorExit) {
            Finding("internal error");
        }
    }
    EndCall();
    if (platform::LiveBlockCount() != blocks) {
        Finding("a block outlived the call");
    }
    if (platform::OpenHandleCount() != handles) {
        Finding("a handle outlived the call");
    }
}

}  // namespace kolvane::fuzz
