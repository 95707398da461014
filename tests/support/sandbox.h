// Files for tests: a throw-away current folder, and whole files and trees as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kolvane::test {

/// File contents by relative path; paths are UTF-8 with forward slashes.
using Tree = std::map<std::string, std::string>;

/// A new, empty folder that is the current one while the object lives. The temporary folder
/// (the variable TMP) points at a private folder beside it.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    /// What lies in the private temporary folder now.
    Tree ScratchFiles() const;

private:
    std::filesystem::path previous_;
    std::filesystem::path root_;
};

/// Creates missing folders on the way. Like ReadWholeFile, throws when it fails.
void WriteWholeFile(const std::string& path, std::string_view contents);
std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);

void WriteTree(const std::string& folder, const Tree& tree);
Tree ReadTree(const std::string& folder);

/// The same bytes for the same seed on every platform.
std::string RandomBytes(std::size_t count, std::uint32_t seed);

}  // namespace kolvane::test
