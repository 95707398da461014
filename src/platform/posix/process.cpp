#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "platform/posix/machine.h"

namespace kolvane::platform {
namespace {

constexpr u64 MILLISECONDS_PER_SECOND = 1000;
constexpr long NANOSECONDS_PER_MILLISECOND = 1000000;
constexpr int TM_FIRST_YEAR = 1900;

/// The machine has no scheduler of its own; a thread remembers what it was set to.
thread_local int threadPriority = 0;

LocalTime FromTm(const std::tm& parts) {
    return {.Year = static_cast<u16>(parts.tm_year + TM_FIRST_YEAR),
            .Month = static_cast<u16>(parts.tm_mon + 1),
            .Day = static_cast<u16>(parts.tm_mday),
            .Hour = static_cast<u16>(parts.tm_hour),
            .Minute = static_cast<u16>(parts.tm_min),
            .Second = static_cast<u16>(parts.tm_sec)};
}

}  // namespace

LocalTime Now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return FromTm(parts);
}

std::optional<LocalTime> ToLocalTime(u64 fileTime) {
    const auto seconds =
        static_cast<std::time_t>(static_cast<i64>(fileTime / posix::FILE_TIME_UNITS_PER_SECOND) -
                                 posix::UNIX_EPOCH_IN_SECONDS_SINCE_1601);
    std::tm parts{};
    if (localtime_r(&seconds, &parts) == nullptr) {
        return std::nullopt;
    }
    return FromTm(parts);
}

u32 TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u32>(static_cast<u64>(now.tv_sec) * MILLISECONDS_PER_SECOND +
                            static_cast<u64>(now.tv_nsec / NANOSECONDS_PER_MILLISECOND));
}

u32 ProcessId() {
    return static_cast<u32>(getpid());
}

u32 ThreadId() {
    return static_cast<u32>(syscall(SYS_gettid));
}

int ThreadPriority() {
    return threadPriority;
}

void ChangeThreadPriority(int priority) noexcept {
    threadPriority = priority;
}

RecursiveMutex::RecursiveMutex() : handle_(new std::recursive_mutex) {}

RecursiveMutex::~RecursiveMutex() {
    delete static_cast<std::recursive_mutex*>(handle_);
}

void RecursiveMutex::lock() {
    static_cast<std::recursive_mutex*>(handle_)->lock();
}

bool RecursiveMutex::try_lock() {
    return static_cast<std::recursive_mutex*>(handle_)->try_lock();
}

void RecursiveMutex::unlock() {
    static_cast<std::recursive_mutex*>(handle_)->unlock();
}

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

}  // namespace kolvane::platform
