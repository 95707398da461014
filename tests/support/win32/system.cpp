#include "support/system.h"

#include <windows.h>

namespace kolvane::test {

void SetEnvironment(const std::string& name, const std::string& value) {
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
}

std::string LibraryPath(const std::filesystem::path& absolute) {
    return std::filesystem::path(absolute).make_preferred().string();
}

}  // namespace kolvane::test
