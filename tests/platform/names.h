// Small conversions for the platform tests, which see only ASCII names of their own.
#pragma once

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/system.h"

namespace kolvane::test {

inline FNString Wide(std::string_view ascii) {
    return FNString(ascii.begin(), ascii.end());
}

inline std::string Narrow(FNStringView ascii) {
    std::string text;
    for (const char16_t c : ascii) {
        text += static_cast<char>(c);
    }
    return text;
}

/// A file of the sandbox as the library names it.
inline FNString Absolute(const std::string& relative) {
    return Wide(LibraryPath(std::filesystem::current_path() / relative));
}

inline std::string Contents(const platform::File& file) {
    std::string bytes(platform::SizeOf(file).value_or(0), '\0');
    platform::Seek(file, 0);
    const auto count = platform::Read(file, {reinterpret_cast<u8*>(bytes.data()), bytes.size()});
    bytes.resize(count.value_or(0));
    return bytes;
}

}  // namespace kolvane::test
