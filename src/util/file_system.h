// The FN layer: all access to files by name. A request goes to the host's override first, and to
// the system when the host declines. Failure is a result; nothing here prints.
#pragma once

#include <optional>

#include "platform/platform.h"
#include "util/stream.h"

namespace kolvane::util {

struct HostOverrides {
    OpenCallback Open = nullptr;
    DirWalkCallback DirWalk = nullptr;
    AttribCallback Attrib = nullptr;
};
extern HostOverrides HostFileSystem;

/// The code page of the system's narrow file functions and of the conversions below.
CodePage FileApiMode();
void SetFileApiMode(CodePage page);

FNString NarrowToFN(std::string_view text);
std::string FNtoNarrow(FNStringView text);
FNString OemToFN(std::string_view text);
std::string FNtoOem(FNStringView text);

struct FileStatus {
    bool IsDirectory = false;
    bool IsWritable = false;
    u64 Size = 0;
};
std::optional<FileStatus> FNstat(const FNString& name);
bool FNaccess(const FNString& name);
bool FNremove(const FNString& name);

/// The bare file, for mapping.
platform::File FNopen(const FNString& name, platform::OpenMode mode);
/// Not open when it failed. An APPEND stream starts at the end of the file.
Stream FNfopen(const FNString& name, platform::OpenMode mode, StreamKind kind = StreamKind::BINARY);

std::optional<FNString> FNfullpath(const FNString& name);
std::optional<FNString> FNgetcwd();
/// The full path in its 8.3 form.
std::optional<FNString> FNshortpath(const FNString& name);
/// The full path with the long name of every component.
std::optional<FNString> FNlongpath(const FNString& name);

/// A directory search. It closes itself, and must stay where it is while open.
struct FindState {
    FindData Data{};
};

/// Entries that are hidden, system files or folders are skipped unless `mask` has that attribute.
bool FNfindfirst(const FNString& pattern, u32 mask, FindState& state);
/// Applies no mask.
bool FNfindnext(FindState& state);
void FNfindclose(FindState& state) noexcept;

/// Whether the current folder's volume allows long names.
bool VolumeHasLongNames();

}  // namespace kolvane::util
