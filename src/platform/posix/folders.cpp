#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/posix/machine.h"

namespace kolvane::platform {
namespace {

/// The digits of a temporary name: at most this many names per prefix and folder.
constexpr u32 TEMP_NAME_COUNT = 0x10000;
constexpr std::size_t TEMP_PREFIX_LENGTH = 3;
constexpr char16_t HEX_DIGITS[] = u"0123456789ABCDEF";
constexpr int HEX_DIGIT_COUNT = 4;
constexpr int BITS_PER_HEX_DIGIT = 4;
constexpr u32 HEX_DIGIT_MASK = 0xF;

FNString WithBackslash(FNString folder) {
    if (!folder.ends_with(u'\\')) {
        folder += u'\\';
    }
    return folder;
}

FNString Hex(u32 value) {
    FNString digits;
    for (int shift = (HEX_DIGIT_COUNT - 1) * BITS_PER_HEX_DIGIT; shift >= 0;
         shift -= BITS_PER_HEX_DIGIT) {
        digits += HEX_DIGITS[(value >> shift) & HEX_DIGIT_MASK];
    }
    return digits;
}

bool SameVariable(std::string_view left, std::string_view right) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [&](char a, char b) { return fold(a) == fold(b); });
}

}  // namespace

std::optional<u32> MaxComponentLength() {
    return Machine.MaxComponentLength;
}

std::optional<FNString> FullPath(const FNCHAR* name) {
    const std::optional<FNString> wide = posix::Widen(name);
    return wide ? posix::AbsoluteName(*wide) : std::nullopt;
}

std::optional<std::string> FullPath(const char* name) {
    const std::optional<FNString> absolute = posix::AbsoluteName(*posix::Widen(name));
    return absolute ? std::optional(ToNarrow(*absolute, posix::FileApiPage())) : std::nullopt;
}

// The machine keeps no short names, so the short form of an existing name is the name itself.
std::optional<FNString> ShortPath(const FNCHAR* name) {
    return QueryFile(name) ? std::optional<FNString>(name) : std::nullopt;
}

std::optional<std::string> ShortPath(const char* name) {
    return QueryFile(name) ? std::optional<std::string>(name) : std::nullopt;
}

std::optional<FNString> CurrentFolder() {
    if (!Machine.HasWideFunctions) {
        posix::SetLastError(posix::ErrorCode::CALL_NOT_IMPLEMENTED);
        return std::nullopt;
    }
    return posix::CurrentFolderName();
}

std::optional<std::string> CurrentFolderNarrow() {
    return ToNarrow(posix::CurrentFolderName(), posix::FileApiPage());
}

std::optional<FNString> TempFolder() {
    for (const FNString& variable :
         {FNString(u"TMP"), FNString(u"TEMP"), FNString(u"USERPROFILE")}) {
        if (const std::optional<FNString> value = EnvironmentVariable(variable)) {
            const std::optional<FNString> absolute = posix::AbsoluteName(*value);
            return absolute ? std::optional(WithBackslash(*absolute)) : std::nullopt;
        }
    }
    return posix::LibraryName("/tmp/");
}

std::optional<TempFile> CreateTempFile(const FNString& folder, const FNString& prefix,
                                       OpenMode mode) {
    const FNString stem = WithBackslash(folder) + prefix.substr(0, TEMP_PREFIX_LENGTH);
    const u32 start = TickCount();
    for (u32 step = 0; step < TEMP_NAME_COUNT; ++step) {
        const u32 unique = (start + step) % TEMP_NAME_COUNT;
        if (unique == 0) {
            continue;
        }
        FNString name = stem + Hex(unique) + u".tmp";
        const std::optional<FNString> absolute = posix::AbsoluteName(name);
        const std::optional<std::string> path =
            absolute ? posix::HostPath(*absolute) : std::nullopt;
        if (!path) {
            return std::nullopt;
        }
        File file = posix::OpenHostFile(*path, mode);
        if (file) {
            return TempFile{std::move(name), std::move(file)};
        }
        const u32 error = LastError();
        if (error != posix::ErrorCode::FILE_EXISTS &&
            error != posix::ErrorCode::SHARING_VIOLATION) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

FNString HostProgramPath() {
    std::vector<char> buffer(PATH_MAX);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) == buffer.size()) {
        return {};
    }
    return posix::LibraryName(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

// Windows asks the shell; this machine has only the variable that Windows sets to the answer.
std::optional<FNString> LocalAppDataFolder() {
    return EnvironmentVariable(u"LOCALAPPDATA");
}

std::optional<FNString> EnvironmentVariable(const FNString& name) {
    const std::string wanted = posix::ToUtf8(name);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos && SameVariable(text.substr(0, equals), wanted)) {
            return posix::FromUtf8(text.substr(equals + 1));
        }
    }
    return std::nullopt;
}

}  // namespace kolvane::platform
