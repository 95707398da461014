// Files by handle. A handle is the descriptor plus one, so that no handle is null.
//
// Sharing is imitated with flock: every open file holds a shared lock, one opened EXCLUSIVE or
// CREATE_NEW an exclusive one (CREATE_NEW_SHARED a shared one), so that these refuse each other as
// Windows share modes would, in this process and in others. Removing a file needs the exclusive
// lock for a moment, so that an open file cannot be removed.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/machine.h"

namespace kolvane::platform {
namespace {

constexpr mode_t NEW_FILE_PERMISSIONS = 0666;

int Descriptor(const void* handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1);
}

void* Handle(int descriptor) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor) + 1);
}

bool Writes(OpenMode mode) {
    return mode != OpenMode::READ;
}

bool LocksAlone(OpenMode mode) {
    return mode == OpenMode::EXCLUSIVE || mode == OpenMode::CREATE_NEW;
}

int Flags(OpenMode mode) {
    switch (mode) {
        case OpenMode::READ:
            return O_RDONLY;
        case OpenMode::UPDATE:
            return O_RDWR;
        case OpenMode::CREATE:
        case OpenMode::EXCLUSIVE:
            return O_RDWR | O_CREAT;
        case OpenMode::APPEND:
            return O_WRONLY | O_CREAT;
        case OpenMode::CREATE_NEW:
        case OpenMode::CREATE_NEW_SHARED:
            return O_RDWR | O_CREAT | O_EXCL;
    }
    return O_RDONLY;
}

bool IsNewOnly(OpenMode mode) {
    return mode == OpenMode::CREATE_NEW || mode == OpenMode::CREATE_NEW_SHARED;
}

/// Refuses what Windows refuses before opening: folders, and writing to a read-only file (which
/// permissions alone would allow to root).
bool MayOpen(const std::string& path, OpenMode mode) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return true;
    }
    if (IsNewOnly(mode)) {
        posix::SetLastError(posix::ErrorCode::FILE_EXISTS);
        return false;
    }
    if (S_ISDIR(status.st_mode) || (Writes(mode) && (status.st_mode & S_IWUSR) == 0)) {
        posix::SetLastError(posix::ErrorCode::ACCESS_DENIED);
        return false;
    }
    return true;
}

bool StillNamed(int descriptor, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    return fstat(descriptor, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool Lock(int descriptor, bool alone) {
    if (flock(descriptor, (alone ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
        return true;
    }
    posix::SetLastError(posix::ErrorCode::SHARING_VIOLATION);
    return false;
}

}  // namespace

namespace posix {

File OpenHostFile(const std::string& path, OpenMode mode) {
    if (Refused(Operation::OPEN) || !MayOpen(path, mode)) {
        return {};
    }
    const int descriptor = open(path.c_str(), Flags(mode) | O_CLOEXEC, NEW_FILE_PERMISSIONS);
    if (descriptor < 0) {
        SetLastErrorFromSystem();
        return {};
    }
    if (!Lock(descriptor, LocksAlone(mode)) ||
        (mode == OpenMode::CREATE && ftruncate(descriptor, 0) != 0)) {
        close(descriptor);
        return {};
    }
    // Windows makes a new file and its sharing in one step; here a remover may take the name
    // between the two, and a file that is no longer under its name has not been made.
    if (IsNewOnly(mode) && !StillNamed(descriptor, path)) {
        close(descriptor);
        posix::SetLastError(posix::ErrorCode::SHARING_VIOLATION);
        return {};
    }
    CountHandle(1);
    return File(Handle(descriptor));
}

int DescriptorOf(const File& file) {
    return Descriptor(file.get());
}

}  // namespace posix

void FileCloser::operator()(void* handle) const noexcept {
    posix::CountHandle(-1);
    close(Descriptor(handle));
}

File Open(SystemName name, OpenMode mode) {
    const std::optional<std::string> path = posix::HostPath(name);
    return path ? posix::OpenHostFile(*path, mode) : File{};
}

File AdoptHostHandle(void* handle) {
    // The machine's host handles are released Files, which are counted already.
    if (handle == nullptr || handle == reinterpret_cast<void*>(std::intptr_t{-1})) {
        return {};
    }
    return File(handle);
}

bool Close(File& file) {
    if (!file) {
        return false;
    }
    const bool refused = posix::Refused(Operation::CLOSE);
    posix::CountHandle(-1);
    const bool closed = close(Descriptor(file.release())) == 0;
    if (!closed) {
        posix::SetLastErrorFromSystem();
    }
    return closed && !refused;
}

std::optional<std::size_t> Read(const File& file, MutableBytes buffer) {
    if (posix::Refused(Operation::READ)) {
        return std::nullopt;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t count =
            read(Descriptor(file.get()), buffer.data() + done, buffer.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            posix::SetLastErrorFromSystem();
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    return done;
}

std::size_t Write(const File& file, Bytes bytes) {
    if (posix::Refused(Operation::WRITE)) {
        return 0;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count =
            write(Descriptor(file.get()), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            posix::SetLastErrorFromSystem();
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    return done;
}

bool Seek(const File& file, u64 position) {
    if (posix::Refused(Operation::SEEK)) {
        return false;
    }
    if (lseek(Descriptor(file.get()), static_cast<off_t>(position), SEEK_SET) < 0) {
        posix::SetLastErrorFromSystem();
        return false;
    }
    return true;
}

std::optional<u64> SizeOf(const File& file) {
    struct stat status {};
    if (fstat(Descriptor(file.get()), &status) != 0) {
        posix::SetLastErrorFromSystem();
        return std::nullopt;
    }
    return static_cast<u64>(status.st_size);
}

bool Resize(const File& file, u64 size) {
    if (posix::Refused(Operation::RESIZE)) {
        return false;
    }
    if (ftruncate(Descriptor(file.get()), static_cast<off_t>(size)) != 0) {
        posix::SetLastErrorFromSystem();
        return false;
    }
    return true;
}

bool Remove(SystemName name) {
    const std::optional<std::string> path = posix::HostPath(name);
    if (!path) {
        return false;
    }
    struct stat status {};
    if (lstat(path->c_str(), &status) != 0) {
        posix::SetLastErrorFromSystem();
        return false;
    }
    if (S_ISDIR(status.st_mode) || (status.st_mode & S_IWUSR) == 0) {
        posix::SetLastError(posix::ErrorCode::ACCESS_DENIED);
        return false;
    }
    const int descriptor = open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0 && !Lock(descriptor, true)) {
        close(descriptor);
        return false;
    }
    const bool removed = unlink(path->c_str()) == 0;
    if (!removed) {
        posix::SetLastErrorFromSystem();
    }
    if (descriptor >= 0) {
        close(descriptor);
    }
    return removed;
}

std::optional<FileInfo> QueryFile(SystemName name) {
    const std::optional<FNString> wide = posix::Widen(name);
    const std::optional<FNString> absolute = wide ? posix::AbsoluteName(*wide) : std::nullopt;
    const std::optional<std::string> path = absolute ? posix::HostPath(*absolute) : std::nullopt;
    struct stat status {};
    if (!path || stat(path->c_str(), &status) != 0) {
        if (path) {
            posix::SetLastErrorFromSystem();
        }
        return std::nullopt;
    }
    const bool folder = S_ISDIR(status.st_mode);
    return FileInfo{.Attributes = posix::AttributesOf(status, posix::NamePart(*absolute)),
                    .Size = folder ? 0 : static_cast<u64>(status.st_size)};
}

}  // namespace kolvane::platform
