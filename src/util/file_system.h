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

/// Saves FileApiMode, and restores it with the matching system call. Levels beyond 20 are counted
/// but do not restore their mode.
void PushFileApiMode();
void PopFileApiMode();

/// Whether the name converts to the code page without a default character and back unchanged.
bool RoundTrips(FNStringView name, CodePage page);
/// The code-page rule: switches FileApiMode to the other code page when only that one keeps the
/// name.
void ApplyCodePageRule(FNStringView name);
/// Applies the rule, then converts; the switch stays in force.
std::string FNtoNarrowSwitching(FNStringView name);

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
    FindState() = default;
    ~FindState();
    FindState(const FindState&) = delete;
    FindState& operator=(const FindState&) = delete;

    FindData Data{};
    platform::Search System;
    /// The host's DirWalkCallback serves this search.
    bool HostSearch = false;
    /// The system search failed, rather than finding no entry (more).
    bool Failed = false;
    /// For a narrow search: its pattern, for re-reading names in ANSI.
    FNString Pattern;
};

/// Entries that are hidden, system files or folders are skipped unless `mask` has that attribute.
bool FNfindfirst(const FNString& pattern, u32 mask, FindState& state);
/// Applies no mask.
bool FNfindnext(FindState& state);
void FNfindclose(FindState& state) noexcept;

/// Whether the current folder's volume allows long names.
bool VolumeHasLongNames();

}  // namespace kolvane::util
