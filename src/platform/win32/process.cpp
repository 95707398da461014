/*
 * Wraps the system's clock, process and thread services, a recursive lock and a test of standard
 * output. Both sources of a LocalTime, the current time and a converted file time, pass through
 * FromSystemTime.
 */
#include "platform/win32/system.h"

namespace kolvane::platform {
namespace {

LocalTime FromSystemTime(const SYSTEMTIME& time) {
    return {.Year = time.wYear,
            .Month = time.wMonth,
            .Day = time.wDay,
            .Hour = time.wHour,
            .Minute = time.wMinute,
            .Second = time.wSecond};
}

CRITICAL_SECTION* Section(void* handle) {
    return static_cast<CRITICAL_SECTION*>(handle);
}

}  // namespace

LocalTime Now() {
    SYSTEMTIME time{};
    GetLocalTime(&time);
    return FromSystemTime(time);
}

// Takes a UTC count of 100-nanosecond units, split into the two halves of a FILETIME. Values
// beyond the range the system can convert give nullopt.
std::optional<LocalTime> ToLocalTime(u64 fileTime) {
    FILETIME universal{LowHalf(fileTime), HighHalf(fileTime)};
    FILETIME local{};
    SYSTEMTIME time{};
    if (!FileTimeToLocalFileTime(&universal, &local) || !FileTimeToSystemTime(&local, &time)) {
        return std::nullopt;
    }
    return FromSystemTime(time);
}

// Wraps to 0 after about 49.7 days, so compare two readings by unsigned subtraction.
u32 TickCount() {
    return GetTickCount();
}

u32 ProcessId() {
    return GetCurrentProcessId();
}

u32 ThreadId() {
    return GetCurrentThreadId();
}

int ThreadPriority() {
    return GetThreadPriority(GetCurrentThread());
}

void ChangeThreadPriority(int priority) noexcept {
    SetThreadPriority(GetCurrentThread(), priority);
}

// The section lives on the heap at a fixed address, because an initialized CRITICAL_SECTION must
// not be moved or copied.
RecursiveMutex::RecursiveMutex() : handle_(new CRITICAL_SECTION) {
    InitializeCriticalSection(Section(handle_));
}

RecursiveMutex::~RecursiveMutex() {
    DeleteCriticalSection(Section(handle_));
    delete Section(handle_);
}

// The owning thread may enter again without blocking; each successful lock or try_lock needs its
// own unlock.
void RecursiveMutex::lock() {
    EnterCriticalSection(Section(handle_));
}

bool RecursiveMutex::try_lock() {
    return TryEnterCriticalSection(Section(handle_)) != 0;
}

void RecursiveMutex::unlock() {
    LeaveCriticalSection(Section(handle_));
}

bool StandardOutputIsTerminal() {
    // Output redirected to a disk file or a pipe has another type.
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

}  // namespace kolvane::platform
