#include "platform/win32/system.h"

namespace kolvane::platform {
namespace {

/// The shell's folder query, which is loaded only when it is needed.
using FolderQuery = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
constexpr int CSIDL_LOCAL_APPDATA_FOLDER = 0x001C;
constexpr DWORD CURRENT_FOLDER_PATH = 0;

/// Scratch names: three characters of the prefix and four hexadecimal digits, never 0000.
constexpr std::size_t TEMP_PREFIX_LENGTH = 3;
constexpr u32 TEMP_UNIQUE_MASK = 0xFFFF;
constexpr int TEMP_DIGITS = 4;
constexpr int TEMP_DIGIT_BITS = 4;
constexpr u32 TEMP_DIGIT_MASK = 0xF;
constexpr std::u16string_view HEX_DIGITS = u"0123456789ABCDEF";
/// Names in a row that may refuse access before the folder is taken to refuse them all.
constexpr u32 TEMP_DENIED_TRIES = 16;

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

// The names are those of the system's temporary-name service, but the file is made and opened in
// one call: the service closes the file it creates, and in the time before its caller opens it
// again another process may delete it (as a sweep of stale scratch files does) or make it anew.
std::optional<TempFile> CreateTempFile(const FNString& folder, const FNString& prefix,
                                       OpenMode mode) {
    FNString stem = folder;
    if (!stem.empty() && stem.back() != u'\\') {
        stem += u'\\';
    }
    stem += prefix.substr(0, TEMP_PREFIX_LENGTH);
    const u32 start = GetTickCount() & TEMP_UNIQUE_MASK;
    u32 denied = 0;
    for (u32 step = 0; step <= TEMP_UNIQUE_MASK; ++step) {
        const u32 unique = (start + step) & TEMP_UNIQUE_MASK;
        if (unique == 0) {
            continue;
        }
        FNString name = stem;
        for (int shift = TEMP_DIGIT_BITS * (TEMP_DIGITS - 1); shift >= 0;
             shift -= TEMP_DIGIT_BITS) {
            name += HEX_DIGITS[(unique >> shift) & TEMP_DIGIT_MASK];
        }
        name += u".tmp";
        File file = Open(name.c_str(), mode);
        if (file) {
            return TempFile{std::move(name), std::move(file)};
        }
        // A name that exists is taken. So is one whose file another process is deleting: it
        // refuses access until its last handle closes, and a folder that refuses every name
        // gives up soon. Any other failure is the folder's.
        const DWORD error = GetLastError();
        denied = error == ERROR_ACCESS_DENIED ? denied + 1 : 0;
        const bool taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                           error == ERROR_SHARING_VIOLATION ||
                           (error == ERROR_ACCESS_DENIED && denied <= TEMP_DENIED_TRIES);
        if (!taken) {
            SetLastError(error);
            return std::nullopt;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return std::nullopt;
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
