#include "support/library.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

namespace kolvane::test {

LoadedLibrary::LoadedLibrary(const std::string& fileName)
    : handle_(
          dlopen((std::filesystem::read_symlink("/proc/self/exe").parent_path() / fileName).c_str(),
                 RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load " + fileName + ": " + dlerror());
    }
}

LoadedLibrary::~LoadedLibrary() {
    dlclose(handle_);
}

void* LoadedLibrary::Find(const std::string& name) const {
    return dlsym(handle_, name.c_str());
}

std::vector<std::pair<std::string, std::uint32_t>> LoadedLibrary::ExportTable() const {
    return {};
}

}  // namespace kolvane::test
