#include "support/library.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>

namespace kolvane::test {

namespace {

std::filesystem::path ProgramFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

template <typename Type>
const Type* At(HMODULE module, DWORD offset) {
    return reinterpret_cast<const Type*>(reinterpret_cast<const BYTE*>(module) + offset);
}

}  // namespace

LoadedLibrary::LoadedLibrary(const std::string& fileName)
    : handle_(LoadLibraryW((ProgramFolder() / fileName).wstring().c_str())) {
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load " + fileName);
    }
}

LoadedLibrary::~LoadedLibrary() {
    FreeLibrary(static_cast<HMODULE>(handle_));
}

void* LoadedLibrary::Find(const std::string& name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name.c_str()));
}

std::vector<std::pair<std::string, std::uint32_t>> LoadedLibrary::ExportTable() const {
    const auto module = static_cast<HMODULE>(handle_);
    const auto* dos = At<IMAGE_DOS_HEADER>(module, 0);
    const auto* nt = At<IMAGE_NT_HEADERS>(module, dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::pair<std::string, std::uint32_t>> table;
    if (entry.Size == 0) {
        return table;
    }
    const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(module, entry.VirtualAddress);
    const auto* names = At<DWORD>(module, exports->AddressOfNames);
    const auto* ordinals = At<WORD>(module, exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        table.emplace_back(At<char>(module, names[i]), exports->Base + ordinals[i]);
    }
    // Exports without a name would be reached by ordinal alone.
    if (exports->NumberOfFunctions != exports->NumberOfNames) {
        table.emplace_back("(unnamed)", exports->NumberOfFunctions - exports->NumberOfNames);
    }
    return table;
}

}  // namespace kolvane::test
