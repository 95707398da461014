// Parsing of paths. A path is an optional prefix ("X:", "\", "X:\" or the "\\" of a UNC name) and
// components separated by single backslashes. In 8.3 mode every component is upper-cased and its
// base name and extension are cut to 8 and 3 characters; in long-name mode components stay as
// written. The text of a parsed path is rebuilt from its stored components, so it is the normal
// form of the input.
//
// Bounds: a component holds at most MaxNameLength characters, and a whole path at most what a
// record with a 16-bit size can describe (MaxRecordBytes); longer input is invalid.
#include "util/path.h"

#include <algorithm>

#include "util/file_system.h"
#include "util/messages.h"
#include "util/text.h"

namespace kolvane::util {

bool LongNameMode = false;

namespace {

inline constexpr std::string_view Module = "utils/SRC/ANALYZE";

/// The size of a parsed path as a stored record: a header, the text and a record per component.
inline constexpr std::size_t RecordHeaderBytes = 8;
inline constexpr std::size_t ComponentRecordBytes = 2 + 2 * NameCapacity;
inline constexpr std::size_t MaxRecordBytes = 0xFFFF;

inline constexpr std::size_t BaseNameLength = 8;
inline constexpr std::size_t ExtensionLength = 3;

constexpr bool IsControl(FNCHAR c) {
    return c >= 0x01 && c <= 0x1F;
}

constexpr bool IsWildcard(FNCHAR c) {
    return c == u'*' || c == u'?';
}

constexpr bool IsInvalidInLongName(FNCHAR c) {
    constexpr FNStringView invalid = u"\"/:<>|";
    return IsControl(c) || invalid.find(c) != FNStringView::npos;
}

constexpr bool IsInvalidInShortName(FNCHAR c) {
    constexpr FNStringView invalid = u" \"*+,./:;<=>?[]|";
    return IsControl(c) || invalid.find(c) != FNStringView::npos;
}

constexpr bool IsLetter(FNCHAR c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool FitsRecord(std::size_t textLength, std::size_t componentCount) {
    return RecordHeaderBytes + 2 * (textLength + 1) + ComponentRecordBytes * componentCount <=
           MaxRecordBytes;
}

/// One part of a component: the whole of a long name, or the base name or extension of an 8.3 one.
std::optional<PathComponent> ParseNameComponent(FNStringView name, std::size_t maxLength) {
    PathComponent component;
    if (LongNameMode) {
        if (name.size() > MaxNameLength || std::ranges::any_of(name, IsInvalidInLongName)) {
            return std::nullopt;
        }
        if (std::ranges::any_of(name, IsWildcard)) {
            component.Flags = PathFlag::WILDCARD;
        }
        component.Name = name;
        return component;
    }
    for (const FNCHAR c : name) {
        if (component.Name.size() == maxLength) {
            // What lies beyond the 8 or 3 places is dropped unchecked.
            SetBits(component.Flags, PathFlag::CUT);
            break;
        }
        if (IsWildcard(c)) {
            SetBits(component.Flags, PathFlag::WILDCARD);
        } else if (IsInvalidInShortName(c)) {
            return std::nullopt;
        }
        component.Name.push_back(UpperLetter(c));
    }
    return component;
}

std::optional<PathComponent> ParseComponent(FNStringView head) {
    if (head == u"." || head == u"..") {
        return PathComponent{.Name = FNString(head)};
    }
    if (head.empty()) {
        return std::nullopt;
    }
    const std::size_t dot = head.find(u'.');
    if (LongNameMode || dot == FNStringView::npos) {
        return ParseNameComponent(head, BaseNameLength);
    }
    if (head.find(u'.', dot + 1) != FNStringView::npos) {
        return std::nullopt;
    }
    auto base = ParseNameComponent(head.substr(0, dot), BaseNameLength);
    auto extension = ParseNameComponent(head.substr(dot + 1), ExtensionLength);
    if (!base || !extension) {
        return std::nullopt;
    }
    base->Name += u'.';
    base->Name += extension->Name;
    SetBits(base->Flags, extension->Flags);
    return base;
}

/// Takes the prefix off the front of `rest` into the path. False when it is malformed.
bool ParsePrefix(FNStringView& rest, AnalyzedPath& path) {
    const bool hasDrive = rest.size() >= 2 && rest[1] == u':';
    if (hasDrive) {
        if (!IsLetter(rest[0])) {
            return false;
        }
        path.Text = {UpperLetter(rest[0]), u':'};
        SetBits(path.Flags, PathFlag::PREFIX);
        rest.remove_prefix(2);
    }
    if (rest.empty() || rest[0] != u'\\') {
        return true;
    }
    if (rest.size() == 1) {
        path.Text += u'\\';
        SetBits(path.Flags, PathFlag::ROOTED);
        rest = {};
        return true;
    }
    const bool isUnc = rest[1] == u'\\';
    if (isUnc && hasDrive) {
        return false;
    }
    const std::size_t backslashes = isUnc ? 2 : 1;
    path.Text.append(backslashes, u'\\');
    SetBits(path.Flags, PathFlag::ROOTED | (isUnc ? PathFlag::PREFIX : 0));
    rest.remove_prefix(backslashes);
    // After the root there must be a component; a further root or drive is not one.
    return !rest.empty() && rest[0] != u'\\' && !(rest.size() >= 2 && rest[1] == u':');
}

void AppendComponent(AnalyzedPath& path, PathComponent component) {
    SetBits(path.Flags, component.Flags);
    path.Components.push_back(std::move(component));
}

/// The text of a path of this prefix and these components.
FNString JoinedText(FNStringView prefix, const std::vector<PathComponent>& components) {
    FNString text(prefix);
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            text += u'\\';
        }
        text += components[i].Name;
    }
    return text;
}

/// A folder that the system named, parsed; the call ends when it is not an absolute path. In 8.3
/// mode the folder is taken by its short path, which is the only form that the 8.3 rules read
/// whole; a folder that has no short name, so that a component does not parse or would be cut,
/// cannot be named in 8.3 mode, and the call ends with the error that names it.
AnalyzedPath ParsedFolder(const std::optional<FNString>& folder) {
    if (!folder) {
        InternalError(Module);
    }
    std::optional<AnalyzedPath> parsed;
    if (LongNameMode) {
        parsed = ParsePath(*folder);
    } else {
        parsed = ParsePath(FNshortpath(*folder).value_or(*folder));
        if (!parsed || HasAny(parsed->Flags, PathFlag::CUT)) {
            PrintError(ERR_INVALID_FILE_NAME, {*folder});
        }
    }
    if (!parsed || !HasAny(parsed->Flags, PathFlag::PREFIX) ||
        !HasAny(parsed->Flags, PathFlag::ROOTED)) {
        InternalError(Module);
    }
    return std::move(*parsed);
}

bool HasDrive(FNStringView text) {
    return text.size() >= 2 && text[1] == u':';
}

/// The current folder of a drive.
AnalyzedPath CurrentFolderOf(FNCHAR drive) {
    std::optional<FNString> folder = FNgetcwd();
    if (!folder || !HasDrive(*folder) || UpperLetter((*folder)[0]) != drive) {
        folder = FNfullpath(FNString{drive, u':'});
    }
    return ParsedFolder(folder);
}

/// The folder with `tail`, the text of the path after its drive, and the path's components behind
/// it.
AnalyzedPath Concatenated(const AnalyzedPath& folder, FNStringView tail, const AnalyzedPath& path) {
    AnalyzedPath combined = folder;
    if (!tail.empty() && !combined.Text.ends_with(u'\\')) {
        combined.Text += u'\\';
    }
    combined.Text += tail;
    combined.Components.insert(combined.Components.end(), path.Components.begin(),
                               path.Components.end());
    combined.Flags = PathFlag::PREFIX | PathFlag::ROOTED |
                     ((folder.Flags | path.Flags) & (PathFlag::WILDCARD | PathFlag::CUT));
    return combined;
}

/// A path that starts with a single backslash, on the root of the current folder: its drive, or
/// the server and share of a UNC folder.
AnalyzedPath OnCurrentRoot(const AnalyzedPath& path) {
    AnalyzedPath current = ParsedFolder(FNgetcwd());
    AnalyzedPath rooted = path;
    SetBits(rooted.Flags, PathFlag::PREFIX);
    if (HasDrive(current.Text)) {
        rooted.Text.insert(0, current.Text.substr(0, 2));
        return rooted;
    }
    constexpr std::size_t ShareComponents = 2;
    if (current.Components.size() < ShareComponents) {
        InternalError(Module);
    }
    current.Components.resize(ShareComponents);
    rooted.Text.insert(0, JoinedText(u"\\\\", current.Components));
    rooted.Components.insert(rooted.Components.begin(), current.Components.begin(),
                             current.Components.end());
    SetBits(rooted.Flags, current.Flags & PathFlag::CUT);
    return rooted;
}

/// The path with a drive or UNC prefix and a root.
AnalyzedPath Absolute(const AnalyzedPath& path) {
    const bool prefixed = HasAny(path.Flags, PathFlag::PREFIX);
    const bool rooted = HasAny(path.Flags, PathFlag::ROOTED);
    if (prefixed && rooted) {
        return path;
    }
    if (prefixed) {
        return Concatenated(CurrentFolderOf(path.Text[0]), FNStringView(path.Text).substr(2), path);
    }
    if (rooted) {
        return OnCurrentRoot(path);
    }
    return Concatenated(ParsedFolder(FNgetcwd()), path.Text, path);
}

}  // namespace

std::optional<AnalyzedPath> ParsePath(FNStringView path) {
    path = path.substr(0, path.find(u'\0'));
    if (path.empty()) {
        return std::nullopt;
    }
    AnalyzedPath parsed;
    FNStringView rest = path;
    if (!ParsePrefix(rest, parsed)) {
        return std::nullopt;
    }
    const FNString prefix = parsed.Text;
    while (!rest.empty()) {
        const std::size_t backslash = rest.find(u'\\');
        std::optional<PathComponent> component = ParseComponent(rest.substr(0, backslash));
        if (!component) {
            return std::nullopt;
        }
        AppendComponent(parsed, std::move(*component));
        if (backslash == FNStringView::npos) {
            break;
        }
        rest.remove_prefix(backslash + 1);
        if (rest.empty()) {
            return std::nullopt;  // a trailing backslash
        }
        if (!FitsRecord(path.size(), parsed.Components.size() + 1)) {
            return std::nullopt;
        }
    }
    parsed.Text = JoinedText(prefix, parsed.Components);
    if (!FitsRecord(parsed.Text.size(), parsed.Components.size())) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<AnalyzedPath> AnalyzePath(const AnalyzedPath& path) {
    AnalyzedPath absolute = Absolute(path);
    // A UNC path may name a server ".".
    const bool isUnc = absolute.Text.starts_with(u"\\\\");
    std::vector<PathComponent> kept;
    bool changed = false;
    for (std::size_t i = 0; i < absolute.Components.size(); ++i) {
        PathComponent& component = absolute.Components[i];
        if (component.Name == u"." && !(isUnc && i == 0)) {
            changed = true;
        } else if (component.Name == u"..") {
            if (kept.empty()) {
                return std::nullopt;
            }
            kept.pop_back();
            changed = true;
        } else {
            kept.push_back(std::move(component));
        }
    }
    absolute.Components = std::move(kept);
    if (changed) {
        absolute.Text.resize(isUnc ? 1 : 2);
        for (const PathComponent& component : absolute.Components) {
            absolute.Text += u'\\';
            absolute.Text += component.Name;
        }
    }
    if (!FitsRecord(absolute.Text.size(), absolute.Components.size())) {
        return std::nullopt;
    }
    return absolute;
}

FNStringView FNnamePart(FNStringView path) {
    const std::size_t separator = path.find_last_of(u"\\:");
    return separator == FNStringView::npos ? path : path.substr(separator + 1);
}

FNString FNdirPart(FNStringView path) {
    const std::size_t backslash = path.rfind(u'\\');
    if (backslash == FNStringView::npos) {
        const bool hasDrive = path.size() >= 2 && path[1] == u':';
        return hasDrive ? FNString{path[0], u':', u'.'} : FNString(u".");
    }
    return backslash == 0 ? FNString(u"\\") : FNString(path.substr(0, backslash));
}

FNStringView FNextension(FNStringView path) {
    const FNStringView name = FNnamePart(path);
    const std::size_t dot = name.rfind(u'.');
    return dot == FNStringView::npos ? FNStringView() : name.substr(dot);
}

FNString JoinPath(FNStringView folder, FNStringView name) {
    FNString joined(folder);
    if (!joined.ends_with(u'\\') && !joined.ends_with(u':')) {
        joined += u'\\';
    }
    joined += name;
    return joined;
}

}  // namespace kolvane::util
