// The build's lifecycle, the gate, and the short exports.
#include <functional>
#include <thread>

#include "api/build_fixture.h"
#include "api/gate.h"
#include "util/file_system.h"

namespace kolvane::test {
namespace {

using LifecycleTest = BuildFixture;

/// Every export that passes the gate, called with `handle` and harmless arguments.
std::vector<std::pair<const char*, std::function<i32(u32)>>> GatedExports() {
    static const FileLists noFiles{};
    static const ImportSpec import{0, u"OLD.KVN", KOLVANE_IMPORT_BY_INDEX, {}};
    static WarningRecord record{sizeof record, 0, nullptr};
    return {
        {"Close", [](u32 h) { return KolvaneBuildClose(h); }},
        {"SetFormat", [](u32 h) { return KolvaneBuildSetFormat(h, 0); }},
        {"SetOpen", [](u32 h) { return KolvaneBuildSetOpen(h, nullptr); }},
        {"SetDirWalk", [](u32 h) { return KolvaneBuildSetDirWalk(h, nullptr); }},
        {"SetAttribGet", [](u32 h) { return KolvaneBuildSetAttribGet(h, nullptr); }},
        {"SetSwapFile", [](u32 h) { return KolvaneBuildSetSwapFile(h, u"SWAP"); }},
        {"SetMsiInfo", [](u32 h) { return KolvaneBuildSetMsiInfo(h, nullptr, nullptr, nullptr); }},
        {"SetMemorySize", [](u32 h) { return KolvaneBuildSetMemorySize(h, 0, nullptr); }},
        {"GetWarning", [](u32 h) { return KolvaneBuildGetWarning(h, &record); }},
        {"ParseFile",
         [](u32 h) { return KolvaneBuildParseFile(h, nullptr, nullptr, nullptr, u"X.TXT"); }},
        {"WriteHeader",
         [](u32 h) {
             return KolvaneBuildWriteHeader(h, u"P", 0, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
         }},
        {"CompareFiles",
         [](u32 h) {
             return KolvaneBuildCompareFiles(h, nullptr, u"P", &noFiles, nullptr, KOLVANE_NONE,
                                             KOLVANE_NONE, 0, nullptr, nullptr, 0, 0, 0);
         }},
        {"ImportPatch", [](u32 h) { return KolvaneBuildImportPatch(h, u"P", &import); }},
        {"TempFile", [](u32 h) { return KolvaneBuildTempFile(h, u"P", u"T.TXT"); }},
    };
}

TEST_F(LifecycleTest, OneBuildAtATimeWithAHandleThatNoClosedBuildShares) {
    EXPECT_NE(Handle, 0u);
    EXPECT_NE(Handle, KOLVANE_NO_HANDLE);
    EXPECT_EQ(KolvaneBuildOpen(), KOLVANE_NO_HANDLE);
    EXPECT_EQ(KolvaneBuildClose(Handle + 1), KOLVANE_REFUSED);
    EXPECT_EQ(KolvaneBuildSetFormat(Handle, 0), KOLVANE_DONE);

    ASSERT_EQ(KolvaneBuildClose(Handle), KOLVANE_DONE);
    for (const u32 stale : {Handle, 0u, KOLVANE_NO_HANDLE}) {
        for (const auto& [name, call] : GatedExports()) {
            EXPECT_EQ(call(stale), KOLVANE_REFUSED) << name << " with " << stale;
        }
        EXPECT_EQ(KolvaneBuildGetErrorString(stale), nullptr);
    }

    const u32 again = KolvaneBuildOpen();
    EXPECT_NE(again, KOLVANE_NO_HANDLE);
    EXPECT_EQ(KolvaneBuildClose(again), KOLVANE_DONE);
}

TEST(HandleTest, IsNeverTheValueOfNoBuildNorThatOfARefusedOpen) {
    struct Case {
        u32 Tick, Thread, Process, Handle;
    };
    const Case cases[] = {
        {0x1234, 0x1234, 0, 2},     {0, 0, 0, 2},
        {0xFFFFFFFF, 0, 0, 1},      {0xFFFF0000, 0x0000FFFF, 0, 1},
        {0x10, 0x01, 0x100, 0x111},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api::MakeHandle(c.Tick, c.Thread, c.Process), c.Handle) << c.Tick;
    }
}

TEST_F(LifecycleTest, AnotherThreadPassesTheGateWhenNoCallRuns) {
    i32 result = 1;
    std::thread([&] { result = KolvaneBuildSetFormat(Handle, KOLVANE_FORMAT_DEBUG_LOG); }).join();
    EXPECT_EQ(result, KOLVANE_DONE);
    EXPECT_TRUE(settings::Process.DebugLogOn);
}

TEST_F(LifecycleTest, CloseDropsTheSettingsOfTheBuildButKeepsThoseOfTheProcess) {
    const OpenCallback open = [](const FNCHAR*, int32_t) -> void* { return nullptr; };
    KolvaneBuildSetFormat(Handle, KOLVANE_FORMAT_PLAIN_ENTRY | KOLVANE_FORMAT_DEBUG_LOG);
    KolvaneBuildSetOpen(Handle, open);
    KolvaneBuildSetDirWalk(Handle, [](const FNCHAR*, int32_t, FindData*) { return 1; });
    KolvaneBuildSetAttribGet(Handle, [](const FNCHAR*, AttribInfo*) { return 1; });
    KolvaneBuildSetSwapFile(Handle, u"C:\\WORK\\SWAP.TMP");
    KolvaneBuildSetMemorySize(Handle, 16384, nullptr);
    KolvaneBuildSetPatchVersion(650);
    EXPECT_EQ(util::HostFileSystem.Open, open);
    EXPECT_EQ(settings::Process.ApiFormat, settings::InterfaceFormat::PLAIN_ENTRY);

    KolvaneBuildClose(Handle);
    EXPECT_EQ(util::HostFileSystem.Open, nullptr);
    EXPECT_EQ(util::HostFileSystem.DirWalk, nullptr);
    EXPECT_EQ(util::HostFileSystem.Attrib, nullptr);
    EXPECT_EQ(settings::Process.ApiFormat, settings::InterfaceFormat::PATCH);
    EXPECT_EQ(settings::Process.MemorySizeKb, 0u);
    EXPECT_TRUE(settings::Process.SwapFilePath.empty());
    EXPECT_TRUE(settings::Process.SwapFileGiven);
    EXPECT_TRUE(settings::Process.DebugLogOn);
    EXPECT_EQ(settings::RequestedPatchFormat.load(), 650u);

    const u32 next = KolvaneBuildOpen();
    EXPECT_FALSE(settings::Process.SwapFileGiven);
    KolvaneBuildClose(next);
}

TEST_F(LifecycleTest, SetFormatKeepsTheInterfaceFormatAndTheLogSwitch) {
    EXPECT_EQ(KolvaneBuildSetFormat(Handle, 0xFFF9), KOLVANE_DONE);
    EXPECT_EQ(settings::Process.ApiFormat, settings::InterfaceFormat::WIDE_ENTRY);
    EXPECT_FALSE(settings::Process.DebugLogOn);
    KolvaneBuildSetFormat(Handle, KOLVANE_FORMAT_MINIMAL_ENTRY | KOLVANE_FORMAT_DEBUG_LOG);
    EXPECT_EQ(settings::Process.ApiFormat, settings::InterfaceFormat::MINIMAL_ENTRY);
    EXPECT_TRUE(settings::Process.DebugLogOn);
}

TEST_F(LifecycleTest, MemorySizeStaysWithinThePhysicalMemory) {
    platform::Machine.TotalPhysical = u64{64} * MiB;
    constexpr u32 physicalKb = 64 * 1024;
    struct Case {
        u32 SizeKb;
        i32 Result;
        u32 InForceAfter;  // as the next call reports it
    };
    const Case cases[] = {
        {16383, KOLVANE_INVALID, physicalKb},
        {16384, KOLVANE_DONE, 16384},
        {physicalKb + 1, KOLVANE_INVALID, 16384},
        {physicalKb, KOLVANE_DONE, physicalKb},
        {0xFFFFFFFF, KOLVANE_INVALID, physicalKb},
        {20000, KOLVANE_DONE, 20000},
        {0, KOLVANE_DONE, physicalKb},
    };
    u32 inForce = 0;
    KolvaneBuildSetMemorySize(Handle, 0, &inForce);
    for (const Case& c : cases) {
        u32 reported = 0;
        EXPECT_EQ(KolvaneBuildSetMemorySize(Handle, c.SizeKb, &reported), c.Result) << c.SizeKb;
        EXPECT_EQ(reported, inForce) << c.SizeKb;
        inForce = c.InForceAfter;
    }
    EXPECT_EQ(KolvaneBuildSetMemorySize(Handle, 16384, nullptr), KOLVANE_DONE);
}

TEST_F(LifecycleTest, InstallerStringsAreClearedByANullFirstStringAndNeedTheMultiCallFormat) {
    auto& strings = settings::Process.MsiInfo;
    ASSERT_EQ(KolvaneBuildSetMsiInfo(Handle, u"A", nullptr, u"C"), KOLVANE_DONE);
    EXPECT_EQ(strings[0], u"A");
    EXPECT_FALSE(strings[1].has_value());
    EXPECT_EQ(strings[2], u"C");

    const FNString tooLong(MaxNameLength + 1, u'x');
    EXPECT_EQ(KolvaneBuildSetMsiInfo(Handle, u"B", tooLong.c_str(), nullptr), KOLVANE_INVALID);
    for (const u16 format : {KOLVANE_FORMAT_WIDE_ENTRY, KOLVANE_FORMAT_MINIMAL_ENTRY}) {
        KolvaneBuildSetFormat(Handle, format);
        EXPECT_EQ(KolvaneBuildSetMsiInfo(Handle, u"B", nullptr, nullptr), KOLVANE_INVALID);
    }
    EXPECT_EQ(strings[0], u"A");

    KolvaneBuildSetFormat(Handle, KOLVANE_FORMAT_PATCH);
    EXPECT_EQ(KolvaneBuildSetMsiInfo(Handle, nullptr, u"B", u"C"), KOLVANE_DONE);
    for (const auto& string : strings) {
        EXPECT_FALSE(string.has_value());
    }
}

TEST_F(LifecycleTest, ASwapFileNameTooLongForItsBufferIsRefused) {
    const FNString longest(MaxNameLength, u'x');
    const FNString tooLong(MaxNameLength + 1, u'x');
    EXPECT_EQ(KolvaneBuildSetSwapFile(Handle, tooLong.c_str()), KOLVANE_INVALID);
    EXPECT_EQ(KolvaneBuildSetSwapFile(Handle, nullptr), KOLVANE_INVALID);
    EXPECT_FALSE(settings::Process.SwapFileGiven);
    EXPECT_EQ(KolvaneBuildSetSwapFile(Handle, longest.c_str()), KOLVANE_DONE);
    EXPECT_EQ(settings::Process.SwapFilePath, longest);
    EXPECT_EQ(KolvaneBuildSetSwapFile(Handle, u""), KOLVANE_DONE);
    EXPECT_TRUE(settings::Process.SwapFileGiven);
    EXPECT_TRUE(settings::Process.SwapFilePath.empty());
}

std::vector<std::pair<u32, std::string>> DebugTexts;

TEST_F(LifecycleTest, TheDebugCallbackIsGreetedOnceAndTheLevelIsTakenAsItStands) {
    DebugTexts.clear();
    EXPECT_EQ(KolvaneBuildSetDebugCallBack(
                  [](u32 level, const char* text) { DebugTexts.emplace_back(level, text); }),
              KOLVANE_DONE);
    ASSERT_EQ(DebugTexts.size(), 1u);
    EXPECT_EQ(DebugTexts[0], (std::pair<u32, std::string>{1, "Debug Callback is ON"}));
    EXPECT_EQ(KolvaneBuildSetDebugCallBack(nullptr), KOLVANE_DONE);
    EXPECT_EQ(KolvaneBuildSetPatchVersion(123456), KOLVANE_DONE);
    EXPECT_EQ(settings::RequestedPatchFormat.load(), 123456u);
    EXPECT_EQ(DebugTexts.size(), 1u);
}

TEST_F(LifecycleTest, GetWarningWantsAWholeRecordAndReportsAnEmptyQueue) {
    WarningRecord record{11, 7, u"stale"};
    EXPECT_EQ(KolvaneBuildGetWarning(Handle, &record), KOLVANE_REFUSED);
    EXPECT_EQ(record.Number, 7u);
    EXPECT_EQ(KolvaneBuildGetWarning(Handle, nullptr), KOLVANE_REFUSED);
    record.Size = sizeof record;
    EXPECT_EQ(KolvaneBuildGetWarning(Handle, &record), KOLVANE_DONE);
    EXPECT_EQ(record.Number, 0u);
    EXPECT_EQ(record.Text, nullptr);
}

}  // namespace
}  // namespace kolvane::test
