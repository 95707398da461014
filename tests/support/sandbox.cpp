#include "support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/system.h"

namespace kolvane::test {
namespace fs = std::filesystem;

namespace {

fs::path FromUtf8(const std::string& path) {
    return {std::u8string(path.begin(), path.end())};
}

fs::path MakeUniqueFolder() {
    // Asked once: afterwards TMP names the folder of some sandbox.
    static const fs::path parent = fs::temp_directory_path();
    std::random_device entropy;
    for (;;) {
        // A valid 8.3 name, so that builds without long names can run in it.
        fs::path folder = parent / ("kv" + std::to_string(entropy() % 1000000));
        if (fs::create_directory(folder)) {
            return folder;
        }
    }
}

/// A path below a folder, in the '/' form the sandbox's trees use.
std::string Joined(const std::string& folder, const std::string& path) {
    std::string joined = folder;
    joined += '/';
    joined += path;
    return joined;
}

}  // namespace

Sandbox::Sandbox() : previous_(fs::current_path()), root_(MakeUniqueFolder()) {
    fs::create_directory(root_ / "files");
    fs::create_directory(root_ / "tmp");
    fs::current_path(root_ / "files");
    SetEnvironment("TMP", LibraryPath(root_ / "tmp"));
}

Sandbox::~Sandbox() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    fs::remove_all(root_, ignored);
}

Tree Sandbox::ScratchFiles() const {
    return ReadTree((root_ / "tmp").string());
}

void WriteWholeFile(const std::string& path, std::string_view contents) {
    const fs::path name = FromUtf8(path);
    if (name.has_parent_path()) {
        fs::create_directories(name.parent_path());
    }
    std::ofstream file(name, std::ios::binary);
    if (!file.write(contents.data(), std::ssize(contents)).flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadWholeFile(const std::string& path) {
    const fs::path name = FromUtf8(path);
    std::string contents(fs::file_size(name), '\0');
    std::ifstream file(name, std::ios::binary);
    if (!file.read(contents.data(), std::ssize(contents))) {
        throw std::runtime_error("cannot read " + path);
    }
    return contents;
}

bool FileExists(const std::string& path) {
    return fs::exists(FromUtf8(path));
}

void WriteTree(const std::string& folder, const Tree& tree) {
    fs::create_directories(FromUtf8(folder));
    for (const auto& [path, contents] : tree) {
        WriteWholeFile(Joined(folder, path), contents);
    }
}

Tree ReadTree(const std::string& folder) {
    const fs::path root = FromUtf8(folder);
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            const std::u8string relative = entry.path().lexically_relative(root).generic_u8string();
            const std::string path(relative.begin(), relative.end());
            tree[path] = ReadWholeFile(Joined(folder, path));
        }
    }
    return tree;
}

std::string RandomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

}  // namespace kolvane::test
