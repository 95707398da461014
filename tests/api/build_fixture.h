// An open build in a sandbox, and the settings of the process as a new process has them.
#pragma once

#include <gtest/gtest.h>

#include <kolvane/build.h>

#include "platform/posix/simulation.h"
#include "settings/options.h"
#include "support/sandbox.h"

namespace kolvane::test {

class BuildFixture : public ::testing::Test {
protected:
    BuildFixture() : Handle(KolvaneBuildOpen()) {}
    ~BuildFixture() override {
        KolvaneBuildClose(Handle);
        KolvaneBuildSetDebugCallBack(nullptr);
        KolvaneBuildSetPatchVersion(99999);
        settings::Process = {};
        platform::Machine = {};
    }

    Sandbox Folder;
    const u32 Handle;
};

}  // namespace kolvane::test
