#include "platform/posix/machine.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

namespace kolvane::platform {

Simulation Machine;

namespace posix {
namespace {

std::atomic<int> openHandles{0};
thread_local u32 lastError = 0;

constexpr char16_t BACKSLASH = u'\\';
constexpr char16_t DRIVE = u'C';
/// Characters that Windows refuses in a name component.
constexpr FNStringView RESERVED_CHARACTERS = u"<>:\"|?*";
constexpr FNStringView WILDCARDS = u"*?";
constexpr char16_t FIRST_PRINTABLE = 0x20;

bool IsDriveLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool HasDrive(FNStringView name) {
    return name.size() >= DRIVE_LENGTH && IsDriveLetter(name[0]) && name[1] == u':';
}

bool IsValidComponent(FNStringView component, bool wildcards) {
    for (const char16_t c : component) {
        const bool wildcard = wildcards && WILDCARDS.find(c) != FNStringView::npos;
        if (c < FIRST_PRINTABLE ||
            (!wildcard && RESERVED_CHARACTERS.find(c) != FNStringView::npos)) {
            return false;
        }
    }
    return true;
}

std::vector<FNString> Components(FNStringView path) {
    std::vector<FNString> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(BACKSLASH, start);
        if (end == FNStringView::npos) {
            end = path.size();
        }
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

/// The entry of `folder` whose name matches `component` without regard to case.
std::optional<std::string> FindFolded(const std::string& folder, FNStringView component) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (const dirent* entry = readdir(listing)) {
        const std::optional<FNString> name = FromUtf8(entry->d_name);
        if (name && SameName(*name, component)) {
            found = entry->d_name;
            break;
        }
    }
    closedir(listing);
    return found;
}

/// Windows reads a slash in a name as a backslash.
void UseBackslashes(FNString& name) {
    for (char16_t& c : name) {
        if (c == u'/') {
            c = BACKSLASH;
        }
    }
}

}  // namespace

void SetLastError(u32 code) {
    lastError = code;
}

void SetLastErrorFromSystem() {
    switch (errno) {
        case ENOENT:
            SetLastError(ErrorCode::FILE_NOT_FOUND);
            break;
        case ENOTDIR:
        case ENAMETOOLONG:
            SetLastError(ErrorCode::PATH_NOT_FOUND);
            break;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            SetLastError(ErrorCode::ACCESS_DENIED);
            break;
        case EEXIST:
            SetLastError(ErrorCode::FILE_EXISTS);
            break;
        case ENOSPC:
        case EFBIG:
            SetLastError(ErrorCode::DISK_FULL);
            break;
        case ENOMEM:
            SetLastError(ErrorCode::NOT_ENOUGH_MEMORY);
            break;
        case EINVAL:
            SetLastError(ErrorCode::INVALID_PARAMETER);
            break;
        default:
            SetLastError(ErrorCode::GEN_FAILURE);
            break;
    }
}

bool Refused(Operation operation) {
    if (Machine.Fails && Machine.Fails(operation)) {
        const u32 general = operation == Operation::ALLOCATE ? ErrorCode::NOT_ENOUGH_MEMORY
                                                             : ErrorCode::GEN_FAILURE;
        SetLastError(Machine.FailsWith != 0 ? Machine.FailsWith : general);
        return true;
    }
    return false;
}

void CountHandle(int change) {
    openHandles += change;
}

FNString LibraryName(std::string_view hostPath) {
    FNString name = u"C:" + FromUtf8(hostPath).value_or(FNString{});
    UseBackslashes(name);
    return name;
}

FNString CurrentFolderName() {
    std::vector<char> buffer(PATH_MAX);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        buffer.resize(buffer.size() * 2);
    }
    return LibraryName(buffer.data());
}

std::optional<FNString> Widen(SystemName name) {
    if (name.Narrow != nullptr) {
        return ToWide(name.Narrow, FileApiPage());
    }
    if (!Machine.HasWideFunctions) {
        SetLastError(ErrorCode::CALL_NOT_IMPLEMENTED);
        return std::nullopt;
    }
    return FNString(name.Wide);
}

FNString ThroughNarrow(FNStringView name) {
    return ToWide(ToNarrow(name, FileApiPage()), FileApiPage());
}

std::optional<FNString> AbsoluteName(FNStringView name) {
    FNString path(name);
    UseBackslashes(path);
    if (path.empty()) {
        SetLastError(ErrorCode::INVALID_NAME);
        return std::nullopt;
    }
    if (path.starts_with(u"\\\\")) {
        SetLastError(ErrorCode::BAD_NETPATH);
        return std::nullopt;
    }
    FNString drive = CurrentFolderName().substr(0, DRIVE_LENGTH);
    FNString rest;
    if (HasDrive(path)) {
        drive = {FoldCase(path[0]), u':'};
        rest = path.substr(DRIVE_LENGTH);
        if (!rest.starts_with(BACKSLASH)) {
            rest = (drive[0] == DRIVE ? CurrentFolderName().substr(DRIVE_LENGTH) : FNString{}) +
                   BACKSLASH + rest;
        }
    } else if (path.starts_with(BACKSLASH)) {
        rest = path;
    } else {
        rest = CurrentFolderName().substr(DRIVE_LENGTH) + BACKSLASH + path;
    }
    std::vector<FNString> kept;
    for (FNString& part : Components(rest)) {
        if (part == u"..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
        } else if (!part.empty() && part != u".") {
            kept.push_back(std::move(part));
        }
    }
    FNString absolute = drive;
    for (const FNString& part : kept) {
        absolute += BACKSLASH + part;
    }
    if (kept.empty() || path.ends_with(BACKSLASH)) {
        absolute += BACKSLASH;
    }
    return absolute;
}

std::optional<std::string> HostPath(FNStringView absolute, bool wildcards) {
    if (!HasDrive(absolute) || FoldCase(absolute[0]) != DRIVE) {
        SetLastError(ErrorCode::PATH_NOT_FOUND);
        return std::nullopt;
    }
    const std::vector<FNString> parts = Components(absolute.substr(DRIVE_LENGTH));
    std::string path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) {
            continue;
        }
        const bool pattern = wildcards && i + 1 == parts.size();
        if (!IsValidComponent(parts[i], pattern)) {
            SetLastError(ErrorCode::INVALID_NAME);
            return std::nullopt;
        }
        const std::string folder = path.empty() ? "/" : path;
        std::string spelled = ToUtf8(parts[i]);
        struct stat status {};
        std::string candidate = path;
        candidate += '/';
        candidate += spelled;
        if (!pattern && lstat(candidate.c_str(), &status) != 0) {
            spelled = FindFolded(folder, parts[i]).value_or(spelled);
        }
        path += '/' + spelled;
    }
    return path.empty() ? "/" : path;
}

std::optional<std::string> HostPath(SystemName name) {
    const std::optional<FNString> wide = Widen(name);
    if (!wide) {
        return std::nullopt;
    }
    const std::optional<FNString> absolute = AbsoluteName(*wide);
    return absolute ? HostPath(*absolute) : std::nullopt;
}

char16_t FoldCase(char16_t c) {
    constexpr char16_t LATIN_SMALL_FIRST = 0xE0;
    constexpr char16_t LATIN_SMALL_LAST = 0xFE;
    constexpr char16_t DIVISION_SIGN = 0xF7;
    constexpr char16_t CASE_STEP = 0x20;
    if (c >= u'a' && c <= u'z') {
        return static_cast<char16_t>(c - CASE_STEP);
    }
    if (c >= LATIN_SMALL_FIRST && c <= LATIN_SMALL_LAST && c != DIVISION_SIGN) {
        return static_cast<char16_t>(c - CASE_STEP);
    }
    return c;
}

bool SameName(FNStringView left, FNStringView right) {
    if (left.size() != right.size()) {
        return false;
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (FoldCase(left[i]) != FoldCase(right[i])) {
            return false;
        }
    }
    return true;
}

u32 AttributesOf(const struct stat& status, FNStringView name) {
    u32 attributes = S_ISDIR(status.st_mode) ? FileAttribute::IS_DIR : FileAttribute::ARCHIVE;
    if ((status.st_mode & S_IWUSR) == 0) {
        attributes |= FileAttribute::READ_ONLY;
    }
    if (Machine.ExtraAttributes) {
        attributes |= Machine.ExtraAttributes(name);
    }
    return attributes;
}

FNStringView NamePart(FNStringView name) {
    const std::size_t slash = name.find_last_of(u"\\:");
    return slash == FNStringView::npos ? name : name.substr(slash + 1);
}

}  // namespace posix

int OpenHandleCount() {
    return posix::openHandles;
}

u32 LastError() {
    return posix::lastError;
}

bool IsDiskFull(u32 error) {
    return error == posix::ErrorCode::DISK_FULL;
}

bool HasWideFileFunctions() {
    return Machine.HasWideFunctions;
}

}  // namespace kolvane::platform
