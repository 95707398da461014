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

/// A scratch file of the build, made and opened in one step under a name that no other process
/// can take, and kept from deletion by others while it is open. Where the library opens it
/// itself, the open is exclusive. With the host's OpenCallback set, the library makes it with
/// sharing and holds it while the host opens it: the host's handle serves, and the hold stays
/// beside it, so that a host open that shares deletion still leaves the file to this build.
struct ScratchFile {
    FNString Name;
    platform::File File;  ///< the handle to use
    platform::File Hold;  ///< none, or the library's own handle beside the host's
};
/// In `folder`, named as platform::CreateTempFile names files. None, with the last error set,
/// when the folder refuses it.
std::optional<ScratchFile> FNcreateTemp(const FNString& folder, const FNString& prefix);
/// Under `name`; none when the name exists or cannot be made.
std::optional<ScratchFile> FNcreateNew(const FNString& name);
/// Closes the scratch file and deletes it; nothing for one without a name. The name is
/// deleted also when its handle has gone to a mapped file that closed it already.
void FNremoveScratch(ScratchFile& scratch) noexcept;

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
