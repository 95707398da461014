// The FN layer. Every request goes to the host's override first and to the system when the host
// declines.
//
// On a system with wide file functions names go to them as they are. Without them, a name is
// converted to narrow text (the narrow path): FileApiMode is saved, switched to the code page that
// keeps the name when only the other one would lose it, the narrow function is called, and the
// mode is restored. FileApiMode and the system's setting of its narrow file functions always
// agree, because every change of the one makes the matching call for the other.
#include "util/file_system.h"

#include <algorithm>
#include <array>

namespace kolvane::util {

HostOverrides HostFileSystem;

namespace {

CodePage fileApiMode = CodePage::ANSI;

/// The saved modes. A push beyond the last level is counted but keeps nothing.
constexpr std::size_t SAVED_MODE_LEVELS = 20;
std::array<CodePage, SAVED_MODE_LEVELS> savedModes{};
std::size_t savedModeDepth = 0;

/// The narrow search that FNfindfirst started last; only that one re-reads names in ANSI.
const FindState* latestNarrowSearch = nullptr;

/// A system search hands out short names of at most 12 characters, whatever it read.
constexpr std::size_t SHORT_NAME_LENGTH = 12;
/// The attribute mask of FNfindfirst decides about these.
constexpr u32 MASKABLE_ATTRIBUTES =
    FileAttribute::HIDDEN | FileAttribute::SYSTEM | FileAttribute::IS_DIR;
/// FNlongpath finds every kind of entry.
constexpr u32 LONG_PATH_MASK = MASKABLE_ATTRIBUTES | FileAttribute::READ_ONLY;
constexpr u32 ASK_STATUS = KOLVANE_ASK_ATTRIBUTES | KOLVANE_ASK_SIZE;
constexpr u32 ASK_EXISTENCE = 0;
constexpr i32 HOST_ANSWERED = 0;
constexpr std::size_t DRIVE_ROOT_LENGTH = 3;  // "C:\"
constexpr FNStringView UNC_PREFIX = u"\\\\";

bool HasWideFunctions() {
    return platform::HasWideFileFunctions();
}

CodePage Other(CodePage page) {
    return page == CodePage::OEM ? CodePage::ANSI : CodePage::OEM;
}

bool FitsName(FNStringView name) {
    return name.size() <= MaxNameLength;
}

std::optional<FNString> IfItFits(std::optional<FNString> name) {
    return name && FitsName(*name) ? name : std::nullopt;
}

/// Runs a narrow system function on the name by the narrow path.
template <typename Call>
auto OnNarrowPath(FNStringView name, Call call) {
    PushFileApiMode();
    const ScopeGuard pop([] { PopFileApiMode(); });
    ApplyCodePageRule(name);
    const std::string narrow = FNtoNarrow(name);
    return call(narrow.c_str());
}

std::optional<FNString> WidenedIfItFits(const std::optional<std::string>& narrow) {
    return narrow ? IfItFits(NarrowToFN(*narrow)) : std::nullopt;
}

bool IsAccepted(const FindData& data, u32 mask) {
    return (data.Attributes & MASKABLE_ATTRIBUTES & ~mask) == 0;
}

void CutShortName(FindData& data) {
    data.ShortName[SHORT_NAME_LENGTH] = u'\0';
}

template <std::size_t N>
void CopyName(FNStringView name, FNCHAR (&to)[N]) {
    const std::size_t length = std::min(name.size(), N - 1);
    std::copy_n(name.begin(), length, to);
    to[length] = u'\0';
}

/// The folder part of a pattern with its separator: up to its last '\', or its drive colon.
FNString PatternFolder(FNStringView pattern) {
    const std::size_t slash = pattern.rfind(u'\\');
    if (slash != FNStringView::npos) {
        return FNString(pattern.substr(0, slash + 1));
    }
    if (pattern.size() >= 2 && pattern[1] == u':') {
        return FNString(pattern.substr(0, 2));
    }
    return {};
}

// Narrow systems spell in OEM what it lacks with '_'. When the short name finds the entry in ANSI
// with a long name without '_', the ANSI spelling is the true one.
void RereadInAnsi(const FindState& state, FindData& data) {
    const FNStringView longName(data.Name);
    const FNStringView shortName(data.ShortName);
    if (FileApiMode() != CodePage::OEM || longName.find(u'_') == FNStringView::npos ||
        shortName.empty()) {
        return;
    }
    PushFileApiMode();
    const ScopeGuard pop([] { PopFileApiMode(); });
    SetFileApiMode(CodePage::ANSI);
    const std::string pattern = FNtoNarrow(PatternFolder(state.Pattern) + FNString(shortName));
    FindData ansi{};
    if (platform::FindFirst(pattern.c_str(), ansi) &&
        FNStringView(ansi.Name).find(u'_') == FNStringView::npos) {
        CopyName(FNStringView(ansi.Name), data.Name);
        CopyName(FNStringView(ansi.ShortName), data.ShortName);
    }
}

/// The next entry of a narrow search, in the current mode.
bool NextNarrowEntry(FindState& state) {
    if (!platform::FindNext(state.System, state.Data)) {
        state.Failed = !platform::SearchEnded();
        return false;
    }
    CutShortName(state.Data);
    if (&state == latestNarrowSearch) {
        RereadInAnsi(state, state.Data);
    }
    return true;
}

/// Skips what the mask does not accept; closes the search when nothing is left.
bool SkipRefused(FindState& state, u32 mask, bool (*next)(FindState&)) {
    while (!IsAccepted(state.Data, mask)) {
        if (!next(state)) {
            FNfindclose(state);
            return false;
        }
    }
    return true;
}

bool NextWideEntry(FindState& state) {
    if (!platform::FindNext(state.System, state.Data)) {
        state.Failed = !platform::SearchEnded();
        return false;
    }
    CutShortName(state.Data);
    return true;
}

bool NarrowFindFirst(const FNString& pattern, u32 mask, FindState& state) {
    PushFileApiMode();
    const ScopeGuard pop([] { PopFileApiMode(); });
    SetFileApiMode(CodePage::OEM);
    ApplyCodePageRule(pattern);
    state.System = platform::FindFirst(FNtoNarrow(pattern).c_str(), state.Data);
    if (!state.System) {
        state.Failed = !platform::SearchEnded();
        return false;
    }
    state.Pattern = pattern;
    latestNarrowSearch = &state;
    CutShortName(state.Data);
    RereadInAnsi(state, state.Data);
    return SkipRefused(state, mask, NextNarrowEntry);
}

bool WideFindFirst(const FNString& pattern, u32 mask, FindState& state) {
    state.System = platform::FindFirst(pattern.c_str(), state.Data);
    if (!state.System) {
        state.Failed = !platform::SearchEnded();
        return false;
    }
    CutShortName(state.Data);
    return SkipRefused(state, mask, NextWideEntry);
}

bool HostFindFirst(const FNString& pattern, u32 mask, FindState& state) {
    state.HostSearch = true;
    while (!IsAccepted(state.Data, mask)) {
        if (HostFileSystem.DirWalk(pattern.c_str(), KOLVANE_WALK_NEXT, &state.Data) !=
            HOST_ANSWERED) {
            HostFileSystem.DirWalk(pattern.c_str(), KOLVANE_WALK_CLOSE, &state.Data);
            state.HostSearch = false;
            return false;
        }
    }
    return true;
}

/// What the host's OpenCallback hands over, or the file by name.
/// The library's own open, without the host's callback.
platform::File OpenOwn(const FNString& name, platform::OpenMode mode) {
    if (HasWideFunctions()) {
        return platform::Open(name.c_str(), mode);
    }
    return OnNarrowPath(name, [&](const char* narrow) { return platform::Open(narrow, mode); });
}

platform::File OpenFile(const FNString& name, platform::OpenMode mode) {
    using platform::OpenMode;
    if (HostFileSystem.Open != nullptr) {
        const bool forWrite = mode != OpenMode::READ && mode != OpenMode::UPDATE;
        platform::File file =
            platform::AdoptHostHandle(HostFileSystem.Open(name.c_str(), forWrite));
        if (file) {
            return file;
        }
    }
    return OpenOwn(name, mode);
}

}  // namespace

CodePage FileApiMode() {
    return fileApiMode;
}

void SetFileApiMode(CodePage page) {
    fileApiMode = page;
    platform::SetFileApiCodePage(page);
}

void PushFileApiMode() {
    if (savedModeDepth < SAVED_MODE_LEVELS) {
        savedModes[savedModeDepth] = fileApiMode;
    }
    ++savedModeDepth;
}

void PopFileApiMode() {
    if (savedModeDepth == 0) {
        return;
    }
    --savedModeDepth;
    if (savedModeDepth < SAVED_MODE_LEVELS && savedModes[savedModeDepth] != fileApiMode) {
        SetFileApiMode(savedModes[savedModeDepth]);
    }
}

bool RoundTrips(FNStringView name, CodePage page) {
    return platform::ToWide(platform::ToNarrow(name, page), page) == name;
}

void ApplyCodePageRule(FNStringView name) {
    if (!RoundTrips(name, fileApiMode) && RoundTrips(name, Other(fileApiMode))) {
        SetFileApiMode(Other(fileApiMode));
    }
}

std::string FNtoNarrowSwitching(FNStringView name) {
    ApplyCodePageRule(name);
    return FNtoNarrow(name);
}

FNString NarrowToFN(std::string_view text) {
    return platform::ToWide(text, fileApiMode);
}

std::string FNtoNarrow(FNStringView text) {
    return platform::ToNarrow(text, fileApiMode);
}

FNString OemToFN(std::string_view text) {
    return platform::ToWide(text, CodePage::OEM);
}

std::string FNtoOem(FNStringView text) {
    return platform::ToNarrow(text, CodePage::OEM);
}

std::optional<FileStatus> FNstat(const FNString& name) {
    if (HostFileSystem.Attrib != nullptr) {
        AttribInfo info{.Mask = ASK_STATUS};
        if (HostFileSystem.Attrib(name.c_str(), &info) == HOST_ANSWERED) {
            return FileStatus{.IsDirectory = HasAny(info.Attributes, FileAttribute::IS_DIR),
                              .IsWritable = !HasAny(info.Attributes, FileAttribute::READ_ONLY),
                              .Size = info.Size};
        }
    }
    const std::optional<platform::FileInfo> found =
        HasWideFunctions()
            ? platform::QueryFile(name.c_str())
            : OnNarrowPath(name, [](const char* narrow) { return platform::QueryFile(narrow); });
    if (!found) {
        return std::nullopt;
    }
    return FileStatus{.IsDirectory = HasAny(found->Attributes, FileAttribute::IS_DIR),
                      .IsWritable = !HasAny(found->Attributes, FileAttribute::READ_ONLY),
                      .Size = found->Size};
}

bool FNaccess(const FNString& name) {
    if (HostFileSystem.Attrib != nullptr) {
        AttribInfo info{.Mask = ASK_EXISTENCE};
        if (HostFileSystem.Attrib(name.c_str(), &info) == HOST_ANSWERED) {
            return true;
        }
    }
    if (HasWideFunctions()) {
        return platform::QueryFile(name.c_str()).has_value();
    }
    return OnNarrowPath(name,
                        [](const char* narrow) { return platform::QueryFile(narrow).has_value(); });
}

bool FNremove(const FNString& name) {
    if (HasWideFunctions()) {
        return platform::Remove(name.c_str());
    }
    return OnNarrowPath(name, [](const char* narrow) { return platform::Remove(narrow); });
}

platform::File FNopen(const FNString& name, platform::OpenMode mode) {
    return OpenFile(name, mode);
}

namespace {

platform::OpenMode ScratchMode() {
    return HostFileSystem.Open != nullptr ? platform::OpenMode::CREATE_NEW_SHARED
                                          : platform::OpenMode::CREATE_NEW;
}

/// The file the library made becomes the hold when the host opens one of its own.
ScratchFile HandToHost(FNString name, platform::File made) {
    ScratchFile scratch{std::move(name), std::move(made), {}};
    if (HostFileSystem.Open != nullptr) {
        platform::File host =
            platform::AdoptHostHandle(HostFileSystem.Open(scratch.Name.c_str(), 1));
        if (host) {
            scratch.Hold = std::move(scratch.File);
            scratch.File = std::move(host);
        }
    }
    return scratch;
}

}  // namespace

std::optional<ScratchFile> FNcreateTemp(const FNString& folder, const FNString& prefix) {
    std::optional<platform::TempFile> made =
        platform::CreateTempFile(folder, prefix, ScratchMode());
    if (!made) {
        return std::nullopt;
    }
    return HandToHost(std::move(made->Name), std::move(made->Handle));
}

std::optional<ScratchFile> FNcreateNew(const FNString& name) {
    platform::File made = OpenOwn(name, ScratchMode());
    if (!made) {
        return std::nullopt;
    }
    return HandToHost(name, std::move(made));
}

void FNremoveScratch(ScratchFile& scratch) noexcept {
    scratch.File.reset();
    scratch.Hold.reset();
    if (!scratch.Name.empty()) {
        FNremove(scratch.Name);
        scratch.Name.clear();
    }
}

Stream FNfopen(const FNString& name, platform::OpenMode mode, StreamKind kind) {
    platform::File file = OpenFile(name, mode);
    if (!file) {
        return {};
    }
    Stream stream(std::move(file), kind);
    if (mode == platform::OpenMode::APPEND && !stream.SeekToEnd()) {
        return {};
    }
    return stream;
}

std::optional<FNString> FNfullpath(const FNString& name) {
    if (HasWideFunctions()) {
        return IfItFits(platform::FullPath(name.c_str()));
    }
    return OnNarrowPath(
        name, [](const char* narrow) { return WidenedIfItFits(platform::FullPath(narrow)); });
}

std::optional<FNString> FNgetcwd() {
    if (HasWideFunctions()) {
        return IfItFits(platform::CurrentFolder());
    }
    return WidenedIfItFits(platform::CurrentFolderNarrow());
}

std::optional<FNString> FNshortpath(const FNString& name) {
    if (name.size() == DRIVE_ROOT_LENGTH && name[1] == u':' && name[2] == u'\\') {
        return name;
    }
    if (HasWideFunctions()) {
        const std::optional<FNString> full = IfItFits(platform::FullPath(name.c_str()));
        return full ? IfItFits(platform::ShortPath(full->c_str())) : std::nullopt;
    }
    return OnNarrowPath(name, [](const char* narrow) -> std::optional<FNString> {
        const std::optional<std::string> full = platform::FullPath(narrow);
        if (!full || full->size() > MaxNameLength) {
            return std::nullopt;
        }
        return WidenedIfItFits(platform::ShortPath(full->c_str()));
    });
}

std::optional<FNString> FNlongpath(const FNString& name) {
    if (!FNaccess(name)) {
        return std::nullopt;
    }
    std::optional<FNString> full = FNfullpath(name);
    const std::size_t slash = full ? full->rfind(u'\\') : FNString::npos;
    if (slash == FNString::npos) {
        return std::nullopt;
    }
    std::optional<FNString> path;
    if (slash > 0 && (*full)[slash - 1] == u':') {
        if (slash + 1 == full->size()) {
            return full;
        }
        path = full->substr(0, slash);
    } else if (!full->starts_with(UNC_PREFIX)) {
        path = FNlongpath(full->substr(0, slash));
    } else {
        // \\server\share\rest: the server and the share are taken as they are written.
        const std::size_t server = full->find(u'\\', UNC_PREFIX.size());
        const std::size_t share = server == FNString::npos ? server : full->find(u'\\', server + 1);
        if (share == FNString::npos || share + 1 == full->size()) {
            return full;
        }
        path = slash == share ? full->substr(0, share) : FNlongpath(full->substr(0, slash));
    }
    if (!path) {
        return std::nullopt;
    }
    FindState search;
    *path += u'\\';
    if (FNfindfirst(*full, LONG_PATH_MASK, search)) {
        *path += search.Data.Name;
    }
    FNfindclose(search);
    return IfItFits(path);
}

FindState::~FindState() {
    FNfindclose(*this);
}

bool FNfindfirst(const FNString& pattern, u32 mask, FindState& state) {
    FNfindclose(state);
    state.Data = {};
    state.Failed = false;
    if (HostFileSystem.DirWalk != nullptr &&
        HostFileSystem.DirWalk(pattern.c_str(), KOLVANE_WALK_FIRST, &state.Data) == HOST_ANSWERED) {
        return HostFindFirst(pattern, mask, state);
    }
    return HasWideFunctions() ? WideFindFirst(pattern, mask, state)
                              : NarrowFindFirst(pattern, mask, state);
}

bool FNfindnext(FindState& state) {
    if (state.HostSearch) {
        return HostFileSystem.DirWalk != nullptr &&
               HostFileSystem.DirWalk(nullptr, KOLVANE_WALK_NEXT, &state.Data) == HOST_ANSWERED;
    }
    if (!state.System) {
        return false;
    }
    if (HasWideFunctions()) {
        return NextWideEntry(state);
    }
    PushFileApiMode();
    const ScopeGuard pop([] { PopFileApiMode(); });
    SetFileApiMode(CodePage::OEM);
    return NextNarrowEntry(state);
}

void FNfindclose(FindState& state) noexcept {
    if (state.HostSearch) {
        state.HostSearch = false;
        if (HostFileSystem.DirWalk != nullptr) {
            HostFileSystem.DirWalk(nullptr, KOLVANE_WALK_CLOSE, &state.Data);
        }
        return;
    }
    if (latestNarrowSearch == &state) {
        latestNarrowSearch = nullptr;
    }
    state.System.reset();
}

bool VolumeHasLongNames() {
    constexpr u32 LONG_NAME_COMPONENT = 110;
    return platform::MaxComponentLength().value_or(0) >= LONG_NAME_COMPONENT;
}

}  // namespace kolvane::util
