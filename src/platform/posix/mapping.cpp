#include <fcntl.h>
#include <sys/mman.h>

#include "platform/posix/machine.h"

namespace kolvane::platform {
namespace {

/// Windows' granularity, so that offsets that work here work there.
constexpr u32 GRANULARITY = 64 * KiB;

struct MappingState {
    int Descriptor = -1;
    u64 Size = 0;
    bool Writable = false;
};

bool Fail(u32 code) {
    posix::SetLastError(code);
    return false;
}

bool FitsFile(int descriptor, u64 size, bool writable) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        posix::SetLastErrorFromSystem();
        return false;
    }
    const bool canWrite = (fcntl(descriptor, F_GETFL) & O_ACCMODE) == O_RDWR;
    if (writable && !canWrite) {
        return Fail(posix::ErrorCode::ACCESS_DENIED);
    }
    if (static_cast<u64>(status.st_size) >= size) {
        return true;
    }
    if (!writable) {
        return Fail(posix::ErrorCode::FILE_INVALID);
    }
    if (ftruncate(descriptor, static_cast<off_t>(size)) != 0) {
        posix::SetLastErrorFromSystem();
        return false;
    }
    return true;
}

}  // namespace

void MappingCloser::operator()(void* handle) const noexcept {
    posix::CountHandle(-1);
    delete static_cast<MappingState*>(handle);
}

void ViewCloser::operator()(u8* base) const noexcept {
    posix::CountHandle(-1);
    munmap(base, Size);
}

u32 AllocationGranularity() {
    return GRANULARITY;
}

Mapping CreateMapping(const File& file, u64 size, bool writable) {
    if (posix::Refused(Operation::MAP)) {
        return {};
    }
    if (size == 0) {
        posix::SetLastError(posix::ErrorCode::INVALID_PARAMETER);
        return {};
    }
    const int descriptor = posix::DescriptorOf(file);
    if (!FitsFile(descriptor, size, writable)) {
        return {};
    }
    posix::CountHandle(1);
    return Mapping(new MappingState{descriptor, size, writable});
}

View MapView(const Mapping& mapping, u64 offset, std::size_t size, bool writable) {
    if (posix::Refused(Operation::MAP)) {
        return {};
    }
    const auto& state = *static_cast<const MappingState*>(mapping.get());
    if (offset % GRANULARITY != 0) {
        posix::SetLastError(posix::ErrorCode::MAPPED_ALIGNMENT);
        return {};
    }
    if (offset > state.Size || size > state.Size - offset || (writable && !state.Writable)) {
        posix::SetLastError(posix::ErrorCode::ACCESS_DENIED);
        return {};
    }
    if (size == 0) {
        size = static_cast<std::size_t>(state.Size - offset);
    }
    const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* base =
        mmap(nullptr, size, protection, MAP_SHARED, state.Descriptor, static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        posix::SetLastErrorFromSystem();
        return {};
    }
    posix::CountHandle(1);
    return View(static_cast<u8*>(base), ViewCloser{size});
}

}  // namespace kolvane::platform
