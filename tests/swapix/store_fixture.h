// A started store whose errors throw, whose prompts a test answers, and whose notices are kept.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/posix/simulation.h"
#include "support/sandbox.h"
#include "swapix/store_internal.h"

namespace kolvane::swapix::test {

/// What a store error throws here.
struct StoreFailure {
    u16 Code;
    std::string Text;
};

struct Prompt {
    SXPromptReason Reason;
    std::string Name;
};

inline std::vector<std::string> Notices;
inline std::vector<Prompt> Prompts;
/// Answers prompts; gives up when empty.
inline std::function<SXPromptAnswer(SXPromptReason, std::string&)> Answer;

[[noreturn]] inline void ThrowFailure(u16 code, const std::string& text) {
    throw StoreFailure{code, text};
}

inline SXPromptAnswer RecordPrompt(SXPromptReason reason, std::string& name) {
    Prompts.push_back({reason, name});
    return Answer ? Answer(reason, name) : SXPromptAnswer::GIVE_UP;
}

inline void RecordNotice(const std::string& text) {
    Notices.push_back(text);
}

inline void InstallTestHooks() {
    SXHooks.SXFatalHook = ThrowFailure;
    SXHooks.SXPromptHook = RecordPrompt;
    SXHooks.SXPrintHook = RecordNotice;
    SXHooks.SXKeepLockedDefault = false;
}

/// The code of the store error that `body` ends in; 0 when it returns.
template <typename Body>
u16 StoreErrorOf(Body&& body, std::string* text = nullptr) {
    try {
        body();
    } catch (const StoreFailure& failure) {
        if (text != nullptr) {
            *text = failure.Text;
        }
        return failure.Code;
    }
    return 0;
}

inline constexpr const char* SwapName = "test.swp";

class StoreTest : public ::testing::Test {
protected:
    StoreTest() {
        Notices.clear();
        Prompts.clear();
        Answer = nullptr;
        SXPrepare();
        InstallTestHooks();
        SXInit(SwapName);
    }
    ~StoreTest() override {
        platform::Machine = {};
        SXShutdown();
        EXPECT_FALSE(kolvane::test::FileExists(SwapName));
    }

    /// Process memory gives no more than the arena that the start took.
    static void LimitMemoryToOneArena() {
        SXDeviceSetLimit(static_cast<u16>(SXSource::MEMORY), ArenaBytes, false);
    }

    kolvane::test::Sandbox Folder;
};

}  // namespace kolvane::swapix::test
