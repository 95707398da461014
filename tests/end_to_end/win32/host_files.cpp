#include "end_to_end/host_files.h"

#include <windows.h>

namespace kolvane::test {
namespace {

static_assert(sizeof(FindData) == sizeof(WIN32_FIND_DATAW));

std::uint32_t asked = 0;
HANDLE search = INVALID_HANDLE_VALUE;

const wchar_t* Wide(const FNCHAR* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

constexpr DWORD Sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int32_t Answered = 0;
constexpr int32_t Declined = 1;

}  // namespace

HostFiles::HostFiles() {
    asked = 0;
}

HostFiles::~HostFiles() {
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        search = INVALID_HANDLE_VALUE;
    }
}

void* HostFiles::Open(const FNCHAR* path, int32_t forWrite) {
    ++asked;
    if (forWrite != 0) {
        return CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, Sharing, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // A file that is only read may be read-only; a patch that is reopened must be writable.
    HANDLE file = CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, Sharing, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        file = CreateFileW(Wide(path), GENERIC_READ, Sharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return file;
}

int32_t HostFiles::DirWalk(const FNCHAR* pattern, int32_t op, FindData* data) {
    ++asked;
    auto* found = reinterpret_cast<WIN32_FIND_DATAW*>(data);
    switch (op) {
        case KOLVANE_WALK_FIRST:
            if (search != INVALID_HANDLE_VALUE) {
                FindClose(search);
            }
            search = FindFirstFileW(Wide(pattern), found);
            return search != INVALID_HANDLE_VALUE ? Answered : Declined;
        case KOLVANE_WALK_NEXT:
            return search != INVALID_HANDLE_VALUE && FindNextFileW(search, found) ? Answered
                                                                                  : Declined;
        default:
            if (search != INVALID_HANDLE_VALUE) {
                FindClose(search);
                search = INVALID_HANDLE_VALUE;
            }
            return Answered;
    }
}

int32_t HostFiles::Attrib(const FNCHAR* path, AttribInfo* info) {
    ++asked;
    WIN32_FILE_ATTRIBUTE_DATA found;
    if (!GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &found)) {
        return Declined;
    }
    info->Attributes = found.dwFileAttributes;
    info->Size = found.nFileSizeLow;
    return Answered;
}

std::uint32_t HostFiles::Asked() {
    return asked;
}

}  // namespace kolvane::test
