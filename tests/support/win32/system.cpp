#include "support/system.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

namespace kolvane::test {

void SetEnvironment(const std::string& name, const std::string& value) {
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
}

std::string LibraryPath(const std::filesystem::path& absolute) {
    return std::filesystem::path(absolute).make_preferred().string();
}

bool HasShortName(const std::filesystem::path& folder) {
    const std::wstring name = std::filesystem::absolute(folder).make_preferred().wstring();
    wchar_t shortName[MAX_PATH];
    const DWORD length = GetShortPathNameW(name.c_str(), shortName, MAX_PATH);
    return length > 0 && length < MAX_PATH && std::wstring(shortName, length) != name;
}

namespace {

PROCESS_MEMORY_COUNTERS MemoryCounters() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters;
}

}  // namespace

std::uint64_t WorkingSetBytes() {
    return MemoryCounters().WorkingSetSize;
}

std::uint64_t PeakWorkingSetBytes() {
    return MemoryCounters().PeakWorkingSetSize;
}

}  // namespace kolvane::test
