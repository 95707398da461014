// The product as a host sees it: loaded by file name, reached through its export table alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <kolvane/build.h>

#include <algorithm>
#include <string>
#include <thread>

#include "support/library.h"
#include "support/sandbox.h"

namespace kolvane::test {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

/// In the alphabetical order that gives their ordinals, from 1.
const std::vector<std::string> ExportNames = {
    "KolvaneBuildClose",       "KolvaneBuildCompareFiles", "KolvaneBuildGetErrorString",
    "KolvaneBuildGetWarning",  "KolvaneBuildImportPatch",  "KolvaneBuildOpen",
    "KolvaneBuildParseFile",   "KolvaneBuildSetAttribGet", "KolvaneBuildSetDebugCallBack",
    "KolvaneBuildSetDirWalk",  "KolvaneBuildSetFormat",    "KolvaneBuildSetMemorySize",
    "KolvaneBuildSetMsiInfo",  "KolvaneBuildSetOpen",      "KolvaneBuildSetPatchVersion",
    "KolvaneBuildSetSwapFile", "KolvaneBuildTempFile",     "KolvaneBuildWriteHeader",
};

const LoadedLibrary& Library() {
    static const LoadedLibrary library(KOLVANE_LIBRARY);
    return library;
}

struct Exports {
    decltype(&KolvaneBuildOpen) Open = Library().Get<decltype(Open)>("KolvaneBuildOpen");
    decltype(&KolvaneBuildClose) Close = Library().Get<decltype(Close)>("KolvaneBuildClose");
    decltype(&KolvaneBuildSetFormat) SetFormat =
        Library().Get<decltype(SetFormat)>("KolvaneBuildSetFormat");
    decltype(&KolvaneBuildSetOpen) SetOpen =
        Library().Get<decltype(SetOpen)>("KolvaneBuildSetOpen");
    decltype(&KolvaneBuildParseFile) ParseFile =
        Library().Get<decltype(ParseFile)>("KolvaneBuildParseFile");
    decltype(&KolvaneBuildGetErrorString) GetErrorString =
        Library().Get<decltype(GetErrorString)>("KolvaneBuildGetErrorString");
    decltype(&KolvaneBuildGetWarning) GetWarning =
        Library().Get<decltype(GetWarning)>("KolvaneBuildGetWarning");
};

const Exports& Kvmk() {
    static const Exports exports;
    return exports;
}

std::string Narrow(const FNCHAR* text) {
    if (text == nullptr) {
        return "(null)";
    }
    std::string narrow;
    for (; *text != 0; ++text) {
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    }
    return narrow;
}

class EndToEndTest : public ::testing::Test {
protected:
    EndToEndTest() : Handle(Kvmk().Open()) {}
    ~EndToEndTest() override { Kvmk().Close(Handle); }

    Sandbox Folder;
    const uint32_t Handle;
};

TEST(ExportTableTest, HoldsTheEighteenFunctionsByNameWithTheirOrdinals) {
    for (const std::string& name : ExportNames) {
        EXPECT_NE(Library().Find(name), nullptr) << name;
    }
    EXPECT_EQ(Library().Find("BeginApiCall"), nullptr);

    auto table = Library().ExportTable();
    if (table.empty()) {
        GTEST_SKIP() << "only a Windows library has ordinals";
    }
    std::sort(table.begin(), table.end());
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (std::size_t i = 0; i < ExportNames.size(); ++i) {
        expected.emplace_back(ExportNames[i], static_cast<uint32_t>(i + 1));
    }
    EXPECT_EQ(table, expected);
}

TEST_F(EndToEndTest, OneBuildIsOpenAndOnlyItsHandlePassesTheGate) {
    EXPECT_NE(Handle, 0u);
    EXPECT_NE(Handle, KOLVANE_NO_HANDLE);
    EXPECT_EQ(Kvmk().Open(), KOLVANE_NO_HANDLE);
    EXPECT_EQ(Kvmk().SetFormat(Handle, KOLVANE_FORMAT_PATCH), KOLVANE_DONE);
    EXPECT_EQ(Kvmk().SetFormat(Handle + 1, KOLVANE_FORMAT_PATCH), KOLVANE_REFUSED);
    EXPECT_EQ(Kvmk().SetFormat(0, KOLVANE_FORMAT_PATCH), KOLVANE_REFUSED);

    int32_t fromThread = 1;
    std::thread([&] { fromThread = Kvmk().SetFormat(Handle, KOLVANE_FORMAT_PATCH); }).join();
    EXPECT_EQ(fromThread, KOLVANE_DONE);

    ASSERT_EQ(Kvmk().Close(Handle), KOLVANE_DONE);
    EXPECT_EQ(Kvmk().SetFormat(Handle, KOLVANE_FORMAT_PATCH), KOLVANE_REFUSED);
    EXPECT_EQ(Kvmk().SetFormat(0, KOLVANE_FORMAT_PATCH), KOLVANE_REFUSED);
    EXPECT_EQ(Kvmk().GetErrorString(Handle), nullptr);
}

/// What the host's file-open callback found while the call that asked it ran.
struct InsideTheCall {
    uint32_t Handle = 0;
    int Calls = 0;
    int32_t OtherThreadSetter = 0;
    int32_t LongCall = 0;
    int32_t Close = 0;
    int32_t Setter = 1;
    int32_t Query = 1;
};
InsideTheCall Inside;

void* OpenInsideTheCall(const FNCHAR* path, int32_t) {
    if (Inside.Calls++ == 0 && Narrow(path).find("kolvmake.log") != std::string::npos) {
        const uint32_t handle = Inside.Handle;
        std::thread([handle] {
            Inside.OtherThreadSetter = Kvmk().SetFormat(handle, KOLVANE_FORMAT_DEBUG_LOG);
        }).join();
        Inside.LongCall = Kvmk().ParseFile(handle, nullptr, nullptr, nullptr, u"OTHER.TXT");
        Inside.Close = Kvmk().Close(handle);
        Inside.Setter = Kvmk().SetFormat(handle, KOLVANE_FORMAT_DEBUG_LOG);
        WarningRecord record{sizeof record, 0, nullptr};
        Inside.Query = Kvmk().GetWarning(handle, &record);
    }
    // Declined: the library opens the file itself.
    return reinterpret_cast<void*>(~uintptr_t{0});
}

TEST_F(EndToEndTest, DuringACallOtherThreadsAreRefusedAndCallbacksMaySetAndQuery) {
    Inside = {.Handle = Handle};
    ASSERT_EQ(Kvmk().SetFormat(Handle, KOLVANE_FORMAT_DEBUG_LOG), KOLVANE_DONE);
    ASSERT_EQ(Kvmk().SetOpen(Handle, OpenInsideTheCall), KOLVANE_DONE);
    const int32_t result = Kvmk().ParseFile(Handle, nullptr, nullptr, nullptr, u"MISSING.TXT");

    ASSERT_GE(Inside.Calls, 1);
    EXPECT_EQ(Inside.OtherThreadSetter, KOLVANE_REFUSED);
    EXPECT_EQ(Inside.LongCall, KOLVANE_REFUSED);
    EXPECT_EQ(Inside.Close, KOLVANE_REFUSED);
    EXPECT_EQ(Inside.Setter, KOLVANE_DONE);
    EXPECT_EQ(Inside.Query, KOLVANE_DONE);

    // The call ran to its end, and left the build open and the library free.
    EXPECT_GT(result, 0);
    int32_t fromThread = 1;
    std::thread([&] { fromThread = Kvmk().SetFormat(Handle, KOLVANE_FORMAT_PATCH); }).join();
    EXPECT_EQ(fromThread, KOLVANE_DONE);
}

TEST_F(EndToEndTest, AFailedCallLeavesItsNumberedErrorText) {
    const int32_t result = Kvmk().ParseFile(Handle, nullptr, nullptr, nullptr, u"MISSING.TXT");
    ASSERT_EQ(result, 2);
    // The header, then the text from the library's string table.
    const std::string text = Narrow(Kvmk().GetErrorString(Handle));
    EXPECT_THAT(text, StartsWith("\n"));
    EXPECT_THAT(text, EndsWith(" emk0002: Cannot open command file 'MISSING.TXT'.\n"));

    // A refused call leaves the text as it was.
    EXPECT_EQ(Kvmk().SetFormat(Handle, KOLVANE_FORMAT_WIDE_ENTRY), KOLVANE_DONE);
    EXPECT_EQ(Kvmk().ParseFile(Handle, nullptr, nullptr, nullptr, u"MISSING.TXT"), KOLVANE_INVALID);
    EXPECT_EQ(Narrow(Kvmk().GetErrorString(Handle)), text);
}

}  // namespace
}  // namespace kolvane::test
