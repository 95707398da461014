#include "support/system.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace kolvane::test {

void SetEnvironment(const std::string& name, const std::string& value) {
    if (value.empty()) {
        unsetenv(name.c_str());
    } else {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

std::string LibraryPath(const std::filesystem::path& absolute) {
    std::string path = "C:" + absolute.string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

bool HasShortName(const std::filesystem::path&) {
    return false;
}

namespace {

/// A line of /proc/self/status such as "VmHWM:   1234 kB", in bytes; 0 when it is missing.
std::uint64_t StatusBytes(std::string_view field) {
    constexpr std::uint64_t kBytesPerKb = 1024;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * kBytesPerKb;
        }
    }
    return 0;
}

}  // namespace

std::uint64_t WorkingSetBytes() {
    return StatusBytes("VmRSS");
}

std::uint64_t PeakWorkingSetBytes() {
    return StatusBytes("VmHWM");
}

}  // namespace kolvane::test
