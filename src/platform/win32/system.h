// What the files of the Windows back end share.
#pragma once

#include <windows.h>

// The system's name would hide OpenMode::CREATE_NEW.
inline constexpr DWORD CREATE_NEW_FILE = CREATE_NEW;
#undef CREATE_NEW

#include <optional>
#include <string>

#include "platform/platform.h"

namespace kolvane::platform::win32 {

inline HANDLE AsHandle(const void* handle) {
    return const_cast<void*>(handle);
}

/// The code page that the narrow file functions use now.
inline UINT NarrowFilePage() {
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

inline const wchar_t* Wide(const FNCHAR* name) {
    return reinterpret_cast<const wchar_t*>(name);
}

inline const FNCHAR* FromWide(const wchar_t* text) {
    return reinterpret_cast<const FNCHAR*>(text);
}

FNString WideFrom(std::string_view text, UINT page);
std::string NarrowFrom(FNStringView text, UINT page);

/// Calls a system function that fills a buffer of characters and returns the length, or the size
/// needed when the buffer is too small, or 0 for failure.
template <typename Text, typename Fill>
std::optional<Text> FilledText(Fill fill) {
    Text text(MAX_PATH, typename Text::value_type{});
    for (;;) {
        const DWORD length = fill(text.data(), static_cast<DWORD>(text.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < text.size()) {
            text.resize(length);
            return text;
        }
        text.resize(length);
    }
}

}  // namespace kolvane::platform::win32
