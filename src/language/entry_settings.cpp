#include "language/entry_settings.h"

#include <array>

#include "settings/directory_list.h"
#include "settings/options.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::language {

ParsedOptions Parsed;

namespace {

using settings::KeyRoot;

/// The shortest longest name component of a volume that keeps long names.
constexpr u32 LongNameComponent = 110;

struct RootWord {
    std::string_view Text;
    KeyRoot Root;
    /// The argument that the directory roots keep in front of their one parsed argument.
    std::u16string_view DirectoryNumber = {};
};

/// In the order in which they are tried: a longer word before its prefix.
constexpr std::array<RootWord, 13> RootWords = {{
    {"INI", KeyRoot::INI},
    {"SYSDIR32", KeyRoot::DIRECTORY, u"3"},
    {"SYSDIR64", KeyRoot::DIRECTORY, u"4"},
    {"SYSDIR", KeyRoot::DIRECTORY, u"2"},
    {"WINDIR", KeyRoot::DIRECTORY, u"1"},
    {"HKCR", KeyRoot::HKCR},
    {"HKCC", KeyRoot::HKCC},
    {"HKCU", KeyRoot::HKCU},
    {"HKLM", KeyRoot::HKLM},
    {"HKPD", KeyRoot::HKPD},
    {"HKDD", KeyRoot::HKDD},
    {"HKU", KeyRoot::HKU},
}};

constexpr std::size_t ArgumentCount(KeyRoot root) {
    switch (root) {
        case KeyRoot::INI:
            return 3;
        case KeyRoot::DIRECTORY:
            return 1;
        default:
            return 2;
    }
}

void SkipBlanks(std::string_view& text) {
    while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) {
        text.remove_prefix(1);
    }
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           util::EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

/// One argument of a root: quoted, or up to a comma, a blank, a tab or ")".
std::string_view NextArgument(std::string_view& text) {
    SkipBlanks(text);
    std::string_view argument;
    if (!text.empty() && text[0] == '"') {
        text.remove_prefix(1);
        const std::size_t end = std::min(text.find('"'), text.size());
        argument = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
    } else {
        const std::size_t end = std::min(text.find_first_of(", \t)"), text.size());
        argument = text.substr(0, end);
        text.remove_prefix(end);
    }
    while (!text.empty() && (text[0] == ',' || text[0] == ' ' || text[0] == '\t')) {
        text.remove_prefix(1);
    }
    return argument;
}

/// A composed system name starts with the root's word and a period, but for the directory roots
/// and HKU, whose arguments say enough.
FNString KeyPrefix(KeyRoot root) {
    if (root == KeyRoot::DIRECTORY || root == KeyRoot::HKU) {
        return {};
    }
    for (const RootWord& word : RootWords) {
        if (word.Root == root) {
            return FNString(word.Text.begin(), word.Text.end()) + u".";
        }
    }
    return {};
}

}  // namespace

void SetEntryName(const FNString& name, std::string_view written) {
    settings::BlockOptions& block = settings::Block;
    if (block.EntryName) {
        util::PrintFatalWarning(util::WARN_SECOND_NAME,
                                {util::FNtoNarrow(*block.EntryName), util::FNtoNarrow(name)});
        return;
    }
    const std::optional<util::AnalyzedPath> path = util::ParsePath(name);
    if (!path || path->Components.empty() || HasAny(path->Flags, util::PathFlag::WILDCARD)) {
        util::PrintFatalWarning(util::WARN_INVALID_ENTRY_NAME, {written});
        return;
    }
    // A drive is no component: C:entry and C:\entry name the entry "entry" without a warning.
    if (path->Components.size() > 1) {
        util::PrintFatalWarning(util::WARN_ENTRY_NAME_HAS_PATH, {written});
    }
    const util::PathComponent& last = path->Components.back();
    if (HasAny(last.Flags, util::PathFlag::CUT)) {
        util::PrintFatalWarning(util::WARN_ENTRY_NAME_CUT, {written, last.Name});
    }
    block.EntryName = last.Name;
    block.EntryNameUsed = false;
}

bool VolumeKeepsLongNames() {
    return platform::MaxComponentLength().value_or(0) >= LongNameComponent;
}

void SetBlockDirectory(const FNString& name, settings::DirectoryKind kind) {
    // A build of 8.3 names still looks up a long directory name as such, where the volume has one.
    const bool lookLong = !settings::Call.LongNamesInPatch && VolumeKeepsLongNames();
    if (lookLong) {
        util::LongNameMode = true;
    }
    const std::optional<u16> id =
        settings::FindOrAddDirectory(name, kind, settings::Call.SystemIndex);
    if (!settings::Call.LongNamesInPatch) {
        util::LongNameMode = false;
    }
    if (!id) {
        const std::string_view keyword =
            kind == settings::DirectoryKind::ADD_WITH_FILE ? "ADDWITHFILE" : "ADDTODIR";
        util::PrintFatalWarning(util::WARN_INVALID_DIRECTORY, {util::FNtoNarrow(name), keyword});
        return;
    }
    settings::BlockOptions& block = settings::Block;
    block.DirIdKind = kind;
    block.DirId = *id;
    block.DirIdGiven = true;
    block.EntryBehaviour.Set(settings::BehaviourBit::DIRECTORY_KIND,
                             settings::WithDirectoryKind(0, kind));
    SetBits(settings::Call.PatchFlags, settings::PatchFlag::DIRECTORIES);
}

settings::Key ParseKeyRoot(std::string_view text) {
    settings::Key key;
    SkipBlanks(text);
    const RootWord* root = nullptr;
    for (const RootWord& word : RootWords) {
        if (StartsWithIgnoringCase(text, word.Text)) {
            root = &word;
            break;
        }
    }
    if (root == nullptr) {
        return key;
    }
    key.Root = root->Root;
    text.remove_prefix(root->Text.size());
    SkipBlanks(text);
    if (text.empty() || text[0] != '(') {
        return key;
    }
    text.remove_prefix(1);
    for (std::size_t i = 0; i < ArgumentCount(root->Root); ++i) {
        key.Args[i] = util::NarrowToFN(NextArgument(text));
        if (key.Args[i].size() > MaxNameLength) {
            util::PrintError(util::ERR_INVALID_FILE_NAME, {key.Args[i]});
        }
    }
    if (root->Root == KeyRoot::DIRECTORY) {
        key.Args[1] = std::move(key.Args[0]);
        key.Args[0] = root->DirectoryNumber;
    }
    return key;
}

FNString NameOfKey(const settings::Key& key) {
    FNString name = KeyPrefix(key.Root) + key.Args[0] + u"." + key.Args[1];
    if (key.Root == KeyRoot::INI) {
        name += u"." + key.Args[2];
    }
    return name;
}

}  // namespace kolvane::language
