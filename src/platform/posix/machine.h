// What the files of the imitated machine share: its error numbers, fault injection, the count of
// open handles, and the way from a Windows name to a file here.
//
// The machine has one drive, C:, which is the root of this file system: C:\tmp\x is /tmp/x. Names
// are case-blind: a component that does not exist as spelled is looked up in its folder without
// regard to case, so an existing file keeps the spelling it has on disk.
#pragma once

#include <sys/stat.h>

#include <optional>

#include "platform/platform.h"
#include "platform/posix/simulation.h"

namespace kolvane::platform::posix {

/// The Windows numbers that the machine reports through LastError.
namespace ErrorCode {
inline constexpr u32 FILE_NOT_FOUND = 2;
inline constexpr u32 PATH_NOT_FOUND = 3;
inline constexpr u32 ACCESS_DENIED = 5;
inline constexpr u32 NOT_ENOUGH_MEMORY = 8;
inline constexpr u32 NO_MORE_FILES = 18;
inline constexpr u32 GEN_FAILURE = 31;
inline constexpr u32 SHARING_VIOLATION = 32;
inline constexpr u32 BAD_NETPATH = 53;
inline constexpr u32 FILE_EXISTS = 80;
inline constexpr u32 INVALID_PARAMETER = 87;
inline constexpr u32 DISK_FULL = 112;
inline constexpr u32 CALL_NOT_IMPLEMENTED = 120;
inline constexpr u32 INVALID_NAME = 123;
inline constexpr u32 FILE_INVALID = 1006;
inline constexpr u32 MAPPED_ALIGNMENT = 1132;
}  // namespace ErrorCode

/// A file time counts 100 ns units from 1601; this system's clock counts seconds from 1970.
inline constexpr u64 FILE_TIME_UNITS_PER_SECOND = 10000000;
inline constexpr i64 UNIX_EPOCH_IN_SECONDS_SINCE_1601 = 11644473600;

/// The length of "C:" at the start of an absolute name.
inline constexpr std::size_t DRIVE_LENGTH = 2;

void SetLastError(u32 code);
/// Translates errno.
void SetLastErrorFromSystem();

/// Asks the test's fault injection; true (with the last error set) when the operation must fail.
bool Refused(Operation operation);

void CountHandle(int change);

std::string ToUtf8(FNStringView text);
/// Empty for bytes that are not UTF-8.
std::optional<FNString> FromUtf8(std::string_view text);

/// The folder as the library sees it: "C:" and the path with backslashes.
FNString LibraryName(std::string_view hostPath);
FNString CurrentFolderName();
CodePage FileApiPage();

/// The name in wide characters: a narrow one is converted from the file functions' code page, a
/// wide one fails when the machine has no wide functions.
std::optional<FNString> Widen(SystemName name);
/// What the narrow functions would have made of a name that they handed back.
FNString ThroughNarrow(FNStringView name);

/// The absolute form, with "." and ".." worked out, as the system does without touching a disk.
std::optional<FNString> AbsoluteName(FNStringView name);
/// The file of an absolute name; `wildcards` allows '*' and '?' in the last component, which is
/// then taken as it stands.
std::optional<std::string> HostPath(FNStringView absolute, bool wildcards = false);
/// Both steps together, from what a caller passes.
std::optional<std::string> HostPath(SystemName name);

char16_t FoldCase(char16_t c);
bool SameName(FNStringView left, FNStringView right);

/// Opens a file of this machine, as Open does once the name is found.
File OpenHostFile(const std::string& path, OpenMode mode);
int DescriptorOf(const File& file);

/// The Windows attributes of a file with this status and name.
u32 AttributesOf(const struct stat& status, FNStringView name);
/// The last component of a name.
FNStringView NamePart(FNStringView name);

}  // namespace kolvane::platform::posix
