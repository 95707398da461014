// A whole command-file build through the exports, with callbacks that watch it or stop it.
#include <gmock/gmock.h>

#include "api/build_fixture.h"

namespace kolvane::test {
namespace {

using HostCallbacksTest = BuildFixture;

const Tree OldTree = {{"same.txt", "same\r\n"},
                      {"changed.txt", std::string(3000, 'a') + "old tail\r\n"},
                      {"gone.txt", "gone\r\n"}};
const Tree NewTree = {{"same.txt", "same\r\n"},
                      {"changed.txt", std::string(3000, 'a') + "new tail\r\n"},
                      {"added.txt", "added\r\n"}};

void WriteBuild() {
    WriteTree("old", OldTree);
    WriteTree("new", NewTree);
    WriteWholeFile("make.txt", "OLDDIR old /F\r\nNEWDIR new /F\r\nOUTPUT update\r\nFILE *\r\n");
}

std::string Narrow(const FNCHAR* text) {
    return text == nullptr ? "(null)"
                           : std::string(text, text + std::char_traits<FNCHAR>::length(text));
}

int ProgressCalls = 0;
int StatusCalls = 0;
bool StopProgress = false;
bool StopStatus = false;

i32 OnProgress(u32) {
    ++ProgressCalls;
    return StopProgress ? 1 : 0;
}

i32 OnStatus(const FNCHAR*, u32) {
    ++StatusCalls;
    return StopStatus ? 1 : 0;
}

TEST_F(HostCallbacksTest, AStopFromAnyCallbackEndsTheBuildAndLeavesNoScratchFile) {
    WriteBuild();
    const int handles = platform::OpenHandleCount();
    for (const bool stopProgress : {true, false}) {
        ProgressCalls = StatusCalls = 0;
        StopProgress = stopProgress;
        StopStatus = !stopProgress;
        EXPECT_EQ(KolvaneBuildParseFile(Handle, OnProgress, OnStatus, nullptr, u"make.txt"),
                  KOLVANE_STOPPED)
            << stopProgress;
        EXPECT_EQ(stopProgress ? ProgressCalls : StatusCalls, 1);
        EXPECT_EQ(Narrow(KolvaneBuildGetErrorString(Handle)), "KOLVMAKE Terminated by User.");
        EXPECT_TRUE(Folder.ScratchFiles().empty());
        EXPECT_EQ(platform::OpenHandleCount(), handles);
    }

    StopProgress = StopStatus = false;
    EXPECT_EQ(KolvaneBuildParseFile(Handle, OnProgress, OnStatus, nullptr, u"make.txt"),
              KOLVANE_DONE);
    EXPECT_GT(ProgressCalls, 0);
    EXPECT_GT(StatusCalls, 0);
    EXPECT_EQ(Narrow(KolvaneBuildGetErrorString(Handle)), "");
    EXPECT_TRUE(FileExists("UPDATE.KVN"));
    EXPECT_TRUE(Folder.ScratchFiles().empty());
}

}  // namespace
}  // namespace kolvane::test
