// Loads the product as a host does: by file name, then each export by its name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kolvane::test {

/// The library of this name in the folder of the running program; throws when it cannot be loaded.
/// It stays loaded until the object dies.
class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& fileName);
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    /// Null when the library has no export of this name.
    void* Find(const std::string& name) const;

    template <typename Function>
    Function Get(const std::string& name) const {
        return reinterpret_cast<Function>(Find(name));
    }

    /// Every export by name with its ordinal, as the library's export table lists them. Only a
    /// Windows library has ordinals; elsewhere the list is empty.
    std::vector<std::pair<std::string, std::uint32_t>> ExportTable() const;

private:
    void* handle_;
};

}  // namespace kolvane::test
