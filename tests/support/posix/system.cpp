#include "support/system.h"

#include <algorithm>
#include <cstdlib>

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

}  // namespace kolvane::test
