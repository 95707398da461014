// The DLL's version resource, read through the system's own version service as Explorer and
// installers read it.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kolvane::test {
namespace {

std::filesystem::path LibraryPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path() / KOLVANE_LIBRARY;
}

std::wstring Widened(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

TEST(VersionResource, NamesTheProductAndItsVersion) {
    const std::wstring file = LibraryPath().wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "kvmk64.dll has no version resource";
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    ASSERT_EQ(fixedSize, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    const DWORD high = MAKELONG(KOLVANE_VERSION_MINOR, KOLVANE_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, KOLVANE_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);

    // The strings stand in the block of the language and code page that the resource announces.
    const struct {
        const wchar_t* Name;
        std::wstring Expected;
    } strings[] = {
        {L"ProductName", L"Kolvane"},
        {L"FileDescription", Widened(KOLVANE_DESCRIPTION)},
        {L"FileVersion", Widened(KOLVANE_VERSION)},
        {L"ProductVersion", Widened(KOLVANE_VERSION)},
        {L"LegalCopyright", Widened(KOLVANE_COPYRIGHT)},
        {L"OriginalFilename", L"kvmk64.dll"},
    };
    struct Translation {
        WORD Language;
        WORD CodePage;
    }* translation = nullptr;
    UINT translationSize = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &translationSize));
    ASSERT_GE(translationSize, sizeof(Translation));
    wchar_t block[64];
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation->Language,
             translation->CodePage);
    for (const auto& string : strings) {
        wchar_t* value = nullptr;
        UINT length = 0;
        const std::wstring query = std::wstring(block) + string.Name;
        ASSERT_TRUE(
            VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << "no " << std::string(string.Name, string.Name + wcslen(string.Name));
        EXPECT_EQ(std::wstring(value), string.Expected);
    }
}

}  // namespace
}  // namespace kolvane::test
