// The little that tests need from the operating system itself; see win32/ and posix/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kolvane::test {

/// Sets a variable of this process; an empty value removes it.
void SetEnvironment(const std::string& name, const std::string& value);

/// An absolute path as the library sees it: with a drive and backslashes.
std::string LibraryPath(const std::filesystem::path& absolute);

/// Whether the system gives the folder an 8.3 name that differs from its own; the imitated
/// machine gives none.
bool HasShortName(const std::filesystem::path& folder);

/// The memory of this process in bytes: resident now, and the most it has been resident so far.
std::uint64_t WorkingSetBytes();
std::uint64_t PeakWorkingSetBytes();

}  // namespace kolvane::test
