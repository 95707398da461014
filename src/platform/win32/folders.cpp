#include "platform/win32/system.h"

namespace kolvane::platform {
namespace {

/// The shell's folder query, which is loaded only when it is needed.
using FolderQuery = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
constexpr int CSIDL_LOCAL_APPDATA_FOLDER = 0x001C;
constexpr DWORD CURRENT_FOLDER_PATH = 0;

}  // namespace

std::optional<u32> MaxComponentLength() {
    DWORD length = 0;
    if (!GetVolumeInformationW(nullptr, nullptr, 0, nullptr, &length, nullptr, nullptr, 0)) {
        return std::nullopt;
    }
    return length;
}

std::optional<FNString> FullPath(const FNCHAR* name) {
    return win32::FilledText<FNString>([&](FNCHAR* buffer, DWORD size) {
        return GetFullPathNameW(win32::Wide(name), size, reinterpret_cast<wchar_t*>(buffer),
                                nullptr);
    });
}

std::optional<std::string> FullPath(const char* name) {
    return win32::FilledText<std::string>(
        [&](char* buffer, DWORD size) { return GetFullPathNameA(name, size, buffer, nullptr); });
}

std::optional<FNString> ShortPath(const FNCHAR* name) {
    return win32::FilledText<FNString>([&](FNCHAR* buffer, DWORD size) {
        return GetShortPathNameW(win32::Wide(name), reinterpret_cast<wchar_t*>(buffer), size);
    });
}

std::optional<std::string> ShortPath(const char* name) {
    return win32::FilledText<std::string>(
        [&](char* buffer, DWORD size) { return GetShortPathNameA(name, buffer, size); });
}

std::optional<FNString> CurrentFolder() {
    return win32::FilledText<FNString>([](FNCHAR* buffer, DWORD size) {
        return GetCurrentDirectoryW(size, reinterpret_cast<wchar_t*>(buffer));
    });
}

std::optional<std::string> CurrentFolderNarrow() {
    return win32::FilledText<std::string>(
        [](char* buffer, DWORD size) { return GetCurrentDirectoryA(size, buffer); });
}

std::optional<FNString> TempFolder() {
    return win32::FilledText<FNString>([](FNCHAR* buffer, DWORD size) {
        return GetTempPathW(size, reinterpret_cast<wchar_t*>(buffer));
    });
}

std::optional<FNString> CreateTempFile(const FNString& folder, const FNString& prefix) {
    wchar_t name[MAX_PATH] = {};
    if (GetTempFileNameW(win32::Wide(folder.c_str()), win32::Wide(prefix.c_str()), 0, name) == 0) {
        return std::nullopt;
    }
    return FNString(win32::FromWide(name));
}

// Not FilledText: a name too long for the buffer comes back cut, with the buffer's length, and
// never with the length it needs.
FNString HostProgramPath() {
    FNString path(MAX_PATH, u'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(path.data()),
                                                static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::optional<FNString> LocalAppDataFolder() {
    // From the system folder only: a copy of the library planted along the search path must not
    // run inside the host.
    const HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr) {
        return std::nullopt;
    }
    const auto query = reinterpret_cast<FolderQuery>(
        reinterpret_cast<void*>(GetProcAddress(shell, "SHGetFolderPathW")));
    wchar_t folder[MAX_PATH] = {};
    const bool found = query != nullptr && SUCCEEDED(query(nullptr, CSIDL_LOCAL_APPDATA_FOLDER,
                                                           nullptr, CURRENT_FOLDER_PATH, folder));
    FreeLibrary(shell);
    return found ? std::optional<FNString>(win32::FromWide(folder)) : std::nullopt;
}

std::optional<FNString> EnvironmentVariable(const FNString& name) {
    return win32::FilledText<FNString>([&](FNCHAR* buffer, DWORD size) {
        return GetEnvironmentVariableW(win32::Wide(name.c_str()),
                                       reinterpret_cast<wchar_t*>(buffer), size);
    });
}

}  // namespace kolvane::platform
