/*
 * Opens, reads, writes, resizes, deletes and queries files through Windows handles. An OpenMode
 * becomes the arguments of CreateFile through DispositionOf, and the resulting handle is owned by
 * a File, which closes it through FileCloser. A SystemName with a narrow spelling goes to the
 * narrow system functions, otherwise to the wide ones. Failures come back as empty or short
 * results, and the reason stays in the thread's last error, so LastError must be read before
 * another system call replaces it.
 */
#include "platform/win32/system.h"

namespace kolvane::platform {
namespace {

/// ReadFile and WriteFile take 32-bit counts; larger buffers go in pieces of this size.
constexpr std::size_t MAX_PIECE = 1 << 30;

// The three arguments of CreateFile that depend on the mode.
struct Disposition {
    DWORD Access = 0;
    DWORD Share = 0;
    DWORD Creation = 0;
};

/// Other openers may read and write, as with the C library's files; EXCLUSIVE and CREATE_NEW
/// admit nobody. No mode shares deletion, so that no file the library holds can be deleted.
Disposition DispositionOf(OpenMode mode) {
    constexpr DWORD READ_WRITE = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD SHARED = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch (mode) {
        case OpenMode::READ:
            return {GENERIC_READ, SHARED, OPEN_EXISTING};
        case OpenMode::UPDATE:
            return {READ_WRITE, SHARED, OPEN_EXISTING};
        case OpenMode::CREATE:
            // CREATE_ALWAYS empties a file that exists already.
            return {READ_WRITE, SHARED, CREATE_ALWAYS};
        case OpenMode::APPEND:
            // OPEN_ALWAYS keeps the old content, but the position starts at 0, so a caller must
            // Seek to the end before it appends.
            return {GENERIC_WRITE, SHARED, OPEN_ALWAYS};
        case OpenMode::EXCLUSIVE:
            // An existing file keeps its content. While it is open, a second open by anyone fails
            // with a sharing violation.
            return {READ_WRITE, 0, OPEN_ALWAYS};
        case OpenMode::CREATE_NEW:
            // Fails when the name exists, in one step with the creation, so two processes cannot
            // both make the file.
            return {READ_WRITE, 0, CREATE_NEW_FILE};
        case OpenMode::CREATE_NEW_SHARED:
            return {READ_WRITE, SHARED, CREATE_NEW_FILE};
    }
    return {GENERIC_READ, SHARED, OPEN_EXISTING};
}

// CreateFile reports failure as INVALID_HANDLE_VALUE, which is not null. It becomes an empty File
// here, so that testing the File tells success and the closer never sees the invalid value.
File FromHandle(HANDLE handle) {
    return handle == INVALID_HANDLE_VALUE ? File{} : File(handle);
}

// Returns an optional so that QueryFile can choose between this result and nullopt in one
// conditional expression.
std::optional<FileInfo> FromAttributes(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    return FileInfo{.Attributes = data.dwFileAttributes,
                    .Size = FromHalves(data.nFileSizeHigh, data.nFileSizeLow)};
}

}  // namespace

void FileCloser::operator()(void* handle) const noexcept {
    CloseHandle(handle);
}

File Open(SystemName name, OpenMode mode) {
    const Disposition how = DispositionOf(mode);
    if (name.Narrow != nullptr) {
        return FromHandle(CreateFileA(name.Narrow, how.Access, how.Share, nullptr, how.Creation,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    return FromHandle(CreateFileW(win32::Wide(name.Wide), how.Access, how.Share, nullptr,
                                  how.Creation, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The File owns the handle from here on and closes it, so the host must not close it as well. Null
// and INVALID_HANDLE_VALUE both give an empty File.
File AdoptHostHandle(void* handle) {
    return handle == nullptr ? File{} : FromHandle(handle);
}

// The handle is released before it is closed, so the File's own closer cannot close it a second
// time. The File is empty afterwards even when closing fails; an empty File gives false.
bool Close(File& file) {
    return file && CloseHandle(file.release()) != 0;
}

// Fills the buffer piece by piece: 2.5 GiB are read as 1 GiB, 1 GiB and 0.5 GiB. A result shorter
// than the buffer means the end of the file. An error in a later piece gives nullopt, though
// earlier pieces are already in the buffer.
std::optional<std::size_t> Read(const File& file, MutableBytes buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const auto piece = static_cast<DWORD>(std::min(buffer.size() - done, MAX_PIECE));
        DWORD count = 0;
        if (!ReadFile(win32::AsHandle(file.get()), buffer.data() + done, piece, &count, nullptr)) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        done += count;
    }
    return done;
}

// A result smaller than bytes.size() is the only sign of failure, so callers must compare the two.
std::size_t Write(const File& file, Bytes bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto piece = static_cast<DWORD>(std::min(bytes.size() - done, MAX_PIECE));
        DWORD count = 0;
        if (!WriteFile(win32::AsHandle(file.get()), bytes.data() + done, piece, &count, nullptr) ||
            count == 0) {
            // Without the test for a count of 0 the loop could repeat the same piece forever.
            break;
        }
        done += count;
    }
    return done;
}

// A position past the end is accepted; the file grows only when something is written there or
// Resize cuts there.
bool Seek(const File& file, u64 position) {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(win32::AsHandle(file.get()), distance, nullptr, FILE_BEGIN) != 0;
}

std::optional<u64> SizeOf(const File& file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(win32::AsHandle(file.get()), &size)) {
        return std::nullopt;
    }
    return static_cast<u64>(size.QuadPart);
}

// SetEndOfFile cuts at the file pointer, which is put back afterwards.
bool Resize(const File& file, u64 size) {
    const HANDLE handle = win32::AsHandle(file.get());
    LARGE_INTEGER here{};
    LARGE_INTEGER target{};
    target.QuadPart = static_cast<LONGLONG>(size);
    // Moving by zero from the current position changes nothing and reports where the pointer is.
    if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &here, FILE_CURRENT) ||
        !SetFilePointerEx(handle, target, nullptr, FILE_BEGIN)) {
        return false;
    }
    const bool resized = SetEndOfFile(handle) != 0;
    // Putting the pointer back may replace the last error, so the one from SetEndOfFile is kept
    // and restored for the caller.
    const DWORD error = GetLastError();
    SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
    SetLastError(error);
    return resized;
}

bool Remove(SystemName name) {
    return name.Narrow != nullptr ? DeleteFileA(name.Narrow) != 0
                                  : DeleteFileW(win32::Wide(name.Wide)) != 0;
}

u32 LastError() {
    return GetLastError();
}

// Windows has two codes for a full disk, and either may be reported.
bool IsDiskFull(u32 error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool HasWideFileFunctions() {
    // Windows 9x sets the top bit of the version.
    constexpr DWORD NOT_NT = 0x80000000;
    // Evaluated once, as the version cannot change while the process runs.
    static const bool wide = (GetVersion() & NOT_NT) == 0;
    return wide;
}

std::optional<FileInfo> QueryFile(SystemName name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const BOOL found =
        name.Narrow != nullptr
            ? GetFileAttributesExA(name.Narrow, GetFileExInfoStandard, &data)
            : GetFileAttributesExW(win32::Wide(name.Wide), GetFileExInfoStandard, &data);
    return found ? FromAttributes(data) : std::nullopt;
}

}  // namespace kolvane::platform
