// Finding a file along a search specification, and unique names for new files.
//
// A tree search never keeps a listing open while it descends: the host may serve only one
// directory search at a time. Each folder's subdirectories are read to the end first.
#include "util/path_search.h"

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::util {
namespace {

inline constexpr FNCHAR ItemSeparator = u'|';
inline constexpr FNCHAR FolderSeparator = u';';

/// The host is asked whether to go on once every this many folders of a tree search.
inline constexpr u32 FoldersPerIdleCall = 50;
u32 IdleCountdown = FoldersPerIdleCall;

/// The items of a list, without the empty ones that doubled separators leave.
std::vector<FNStringView> SplitList(FNStringView list, FNCHAR separator) {
    std::vector<FNStringView> items;
    while (!list.empty()) {
        const std::size_t end = list.find(separator);
        if (end != 0) {
            items.push_back(list.substr(0, end));
        }
        if (end == FNStringView::npos) {
            break;
        }
        list.remove_prefix(end + 1);
    }
    return items;
}

bool HasBackslash(FNStringView name) {
    return name.find(u'\\') != FNStringView::npos;
}

std::optional<FNString> FindInFolders(FNStringView name, FNStringView folders) {
    for (const FNStringView folder : SplitList(folders, FolderSeparator)) {
        FNString candidate = JoinPath(folder, name);
        if (IsExistingFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<FNString> FindInCurrentFolder(FNStringView name) {
    const FNString path(name);
    if (!IsExistingFile(path)) {
        return std::nullopt;
    }
    if (name.find_first_of(u"\\:") != FNStringView::npos) {
        return path;
    }
    const std::optional<FNString> folder = FNgetcwd();
    return folder ? JoinPath(*folder, name) : path;
}

std::optional<FNString> FindInVariable(FNStringView name, FNStringView variable) {
    const std::optional<FNString> folders = platform::EnvironmentVariable(FNString(variable));
    if (!folders) {
        return std::nullopt;
    }
    return FindInFolders(name, *folders);
}

std::optional<FNString> FindBesideProgram(FNStringView name) {
    const FNString program = platform::HostProgramPath();
    if (program.empty()) {
        return std::nullopt;
    }
    FNString candidate = JoinPath(FNdirPart(program), name);
    return IsExistingFile(candidate) ? std::optional(std::move(candidate)) : std::nullopt;
}

/// The folders directly below `folder`, in the order in which the system lists them.
std::vector<FNString> Subdirectories(FNStringView folder) {
    constexpr u32 AllFolders =
        FileAttribute::IS_DIR | FileAttribute::HIDDEN | FileAttribute::SYSTEM;
    std::vector<FNString> folders;
    FindState search;
    if (!FNfindfirst(JoinPath(folder, u"*.*"), AllFolders, search)) {
        return folders;
    }
    do {
        const FNStringView entry(search.Data.Name);
        if (HasAny(search.Data.Attributes, FileAttribute::IS_DIR) && entry != u"." &&
            entry != u"..") {
            folders.push_back(JoinPath(folder, entry));
        }
    } while (FNfindnext(search));
    FNfindclose(search);
    return folders;
}

/// Depth-first: the folder itself, then each subdirectory's tree in turn.
std::optional<FNString> SearchTree(FNStringView name, FNStringView folder) {
    if (--IdleCountdown == 0) {
        IdleCountdown = FoldersPerIdleCall;
        IdleHook();
    }
    FNString candidate = JoinPath(folder, name);
    if (IsExistingFile(candidate)) {
        return candidate;
    }
    for (const FNString& subdirectory : Subdirectories(folder)) {
        if (auto found = SearchTree(name, subdirectory)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<FNString> SearchTrees(FNStringView name, FNStringView folders) {
    for (const FNStringView folder : SplitList(folders, FolderSeparator)) {
        if (auto found = SearchTree(name, folder)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<FNString> SearchItem(FNStringView name, FNStringView item) {
    const FNStringView argument = item.substr(1);
    switch (item[0]) {
        case u'C':
            return FindInCurrentFolder(name);
        case u'E':
            return HasBackslash(name) ? std::nullopt : FindInVariable(name, argument);
        case u'P':
            return HasBackslash(name) ? std::nullopt : FindBesideProgram(name);
        case u'S':
            return HasBackslash(name) ? std::nullopt : FindInFolders(name, argument);
        case u'T':
            return HasBackslash(name) ? std::nullopt : SearchTrees(name, argument);
        default:
            return std::nullopt;
    }
}

bool HasDrive(FNStringView path) {
    return path.size() >= 2 && path[1] == u':';
}

/// The number of characters of `path` that name `folder` or its 8.3 form, component by component;
/// none when the path does not lie inside it.
std::optional<std::size_t> FolderPrefixLength(FNStringView path, FNStringView folder,
                                              FNStringView shortFolder) {
    const std::vector<FNStringView> longParts = SplitList(folder, u'\\');
    const std::vector<FNStringView> shortParts = SplitList(shortFolder, u'\\');
    std::size_t at = 0;
    for (std::size_t i = 0; i < longParts.size(); ++i) {
        const std::size_t end = std::min(path.find(u'\\', at), path.size());
        const FNStringView part = path.substr(at, end - at);
        const bool matches = EqualIgnoringCase(part, longParts[i]) ||
                             (i < shortParts.size() && EqualIgnoringCase(part, shortParts[i]));
        if (!matches || end == path.size()) {
            return std::nullopt;
        }
        at = end + 1;
    }
    return at;
}

/// The short form of the current folder, as last looked up in this call. Status texts show every
/// file of a build relative to the folder, and the look-up costs a visit to the disk for each of
/// its components.
struct KnownFolder {
    FNString Long;
    FNString Short;
};
std::optional<KnownFolder> LastFolder;

const FNString& ShortFormOf(const FNString& folder) {
    if (!LastFolder || LastFolder->Long != folder) {
        LastFolder = KnownFolder{folder, FNshortpath(folder).value_or(FNString())};
    }
    return LastFolder->Short;
}

}  // namespace

void ForgetCurrentFolder() {
    LastFolder.reset();
}

FNString MakeRelativeToCwd(const FNString& path) {
    const std::optional<FNString> folder = FNgetcwd();
    if (!folder || !HasDrive(*folder)) {
        return path;
    }
    if (HasDrive(path) && UpperLetter(path[0]) != UpperLetter((*folder)[0])) {
        return path;
    }
    const FNString& shortFolder = ShortFormOf(*folder);
    if (!LongNameMode) {
        // Paths of an 8.3 build start with the folder's short path, which they were made from.
        for (const FNString& form : {*folder, shortFolder}) {
            // The root already ends in its backslash.
            const FNString prefix = form.ends_with(u'\\') ? form : form + u'\\';
            const bool inside =
                !form.empty() && path.size() > prefix.size() &&
                EqualIgnoringCase(FNStringView(path).substr(0, prefix.size()), prefix);
            if (inside) {
                return path.substr(prefix.size());
            }
        }
        return path;
    }
    const std::optional<std::size_t> length = FolderPrefixLength(path, *folder, shortFolder);
    return length ? path.substr(*length) : path;
}

bool IsExistingFile(const FNString& path) {
    if (path == u"." || path == u"..") {
        return false;
    }
    const std::optional<FileStatus> status = FNstat(path);
    return status && !status->IsDirectory;
}

bool PathSearch(FNString& name, FNStringView searchSpec) {
    if (!LongNameMode) {
        name = ToUpper(name);
    }
    for (const FNStringView item : SplitList(searchSpec, ItemSeparator)) {
        if (const auto found = SearchItem(name, item)) {
            name = LongNameMode ? *found : ToUpper(*found);
            return true;
        }
    }
    return false;
}

}  // namespace kolvane::util
