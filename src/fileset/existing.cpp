// The records of the two trees, their indexes, and the paths that they spell.
//
// Each side is a list of roots. Every folder keeps its children in a SubdirHeapTree (folders first,
// then files, by 8.3 name) and, in long-name builds, their long names in a SubdirLongNameTree. Each
// side keeps one file per distinct 8.3 name in its NameHeapTree, the head of a chain of all files
// of that name in order of their relative paths; long names have the same index. Entries are never
// removed during a call; claims only write ActionPos.
#include <algorithm>

#include "fileset/existing_store.h"
#include "settings/options.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::fileset {

namespace {

constexpr std::string_view Module = "BUILD/EXISTDIR";

using swapix::SXTree;

static_assert(sizeof(StoredOther) % 4 == 0);

/// Whether a scan is running that orders the same-name chains at its end.
bool ChainOrderDeferred = false;

ExistingType TypeAt(const void* record) {
    ExistingType type;
    std::memcpy(&type, static_cast<const u8*>(record) + offsetof(StoredCommon, EntryType),
                sizeof type);
    return type;
}

template <typename Record>
u16 TextLengthAt(const void* record) {
    u16 length;
    std::memcpy(&length, static_cast<const u8*>(record) + offsetof(Record, TextLength),
                sizeof length);
    return std::min<u16>(length, MaxNameLength);
}

template <typename Record>
std::size_t TextRecordLength(const void* record, std::size_t textOffset) {
    return textOffset + (TextLengthAt<Record>(record) + std::size_t{1}) * sizeof(FNCHAR);
}

}  // namespace

u16 ExistingEntryLength(const void* record) {
    std::size_t length = sizeof(StoredOther);
    switch (TypeAt(record)) {
        case ExistingType::EXISTING_ROOT:
            length = TextRecordLength<StoredRoot>(record, offsetof(StoredRoot, Path));
            break;
        case ExistingType::EXISTING_LFN:
            length = TextRecordLength<StoredLfn>(record, offsetof(StoredLfn, LongName));
            break;
        case ExistingType::EXISTING_ROOTLFN:
            length = TextRecordLength<StoredRootLfn>(record, offsetof(StoredRootLfn, LongPath));
            break;
        case ExistingType::EXISTING_OTHER:
            break;
    }
    return static_cast<u16>(RoundUp(std::max(length, sizeof(StoredOther)), sizeof(u32)));
}

namespace {

/// Stores a record whose stored length may pass the end of its declared text.
template <typename Record>
SXAddress AppendRecord(const Record& record) {
    u8 buffer[RoundUp(sizeof(Record), sizeof(u32)) + sizeof(u32)] = {};
    std::memcpy(buffer, &record, sizeof record);
    const u16 length = ExistingEntryLength(buffer);
    SXAddress address = SXNone;
    std::memcpy(swapix::SXRecordAlloc(Data.ExistingEntries, length, address), buffer, length);
    return address;
}

/// Copies a record of variable length: its fixed part and its text, and zeros for the rest.
template <typename Record>
Record LoadTextRecord(SXAddress position, ExistingType type, std::size_t textOffset) {
    Record out{};
    swapix::SXInspect<StoredCommon>(Data.ExistingEntries, position, [&](const StoredCommon& c) {
        util::Require(c.EntryType == type, Module);
        std::memcpy(static_cast<void*>(&out), &c, TextRecordLength<Record>(&c, textOffset));
    });
    out.Common.EntryType = type;
    return out;
}

const StoredOther& AsOther(const void* record) {
    util::Require(TypeAt(record) == ExistingType::EXISTING_OTHER, Module);
    return *static_cast<const StoredOther*>(record);
}

const StoredLfn& AsLfn(const void* record) {
    util::Require(TypeAt(record) == ExistingType::EXISTING_LFN, Module);
    return *static_cast<const StoredLfn*>(record);
}

int CompareTreeEntries(const void* record, const void* key) {
    const StoredOther& a = AsOther(record);
    const StoredOther& b = AsOther(key);
    if (IsDirectory(a) != IsDirectory(b)) {
        return IsDirectory(a) ? -1 : 1;
    }
    return util::CompareIgnoringCase(std::string_view(a.Name), std::string_view(b.Name));
}

int CompareEntryNames(const void* record, const void* key) {
    return util::CompareIgnoringCase(std::string_view(AsOther(record).Name),
                                     std::string_view(AsOther(key).Name));
}

int CompareLongNames(const void* record, const void* key) {
    const StoredLfn& a = AsLfn(record);
    const StoredLfn& b = AsLfn(key);
    return util::CompareIgnoringCase(FNStringView(a.LongName, TextLengthAt<StoredLfn>(&a)),
                                     FNStringView(b.LongName, TextLengthAt<StoredLfn>(&b)));
}

SXTree SubdirHeapTree() {
    return {&Data.ExistingEntries, CompareTreeEntries, offsetof(StoredOther, SubdirLink)};
}
SXTree NameHeapTree() {
    return {&Data.ExistingEntries, CompareEntryNames, offsetof(StoredOther, NameLink)};
}
SXTree SubdirLongNameTree() {
    return {&Data.ExistingEntries, CompareLongNames, offsetof(StoredLfn, SubdirLongLink)};
}
SXTree LongNameHeapTree() {
    return {&Data.ExistingEntries, CompareLongNames, offsetof(StoredLfn, LongNameLink)};
}

/// The OEM form of a name, for the 8.3 indexes; empty when no 8.3 name can be it: one that is too
/// long, or one that OEM cannot spell, whose stand-in characters could name another file.
std::string ShortNameKey(FNStringView name) {
    std::string oem = util::FNtoOem(name);
    if (oem.size() >= util::ShortNameCapacity ||
        !util::EqualIgnoringCase(util::OemToFN(oem), name)) {
        return {};
    }
    return oem;
}

StoredOther OtherKey(std::string_view name, u8 attributes) {
    StoredOther key;
    std::copy_n(name.data(), std::min(name.size(), util::ShortNameCapacity - 1), key.Name);
    key.Attributes = attributes;
    return key;
}

StoredLfn LfnKey(FNStringView name) {
    StoredLfn key;
    util::CopyName(key.LongName, name);
    key.TextLength = static_cast<u16>(name.size());
    return key;
}

FNString LongNameText(const StoredLfn& lfn) {
    return FNString(lfn.LongName, lfn.TextLength);
}

std::vector<SXAddress> TreeRecords(SXAddress root, const SXTree& tree) {
    std::vector<SXAddress> records;
    swapix::SXTreeWalk(root, tree, [&](const void*, SXAddress address) {
        records.push_back(address);
        return true;
    });
    return records;
}

/// How one kind of same-name chain is reached: the 8.3 one through EXISTING_OTHER records, the
/// long one through EXISTING_LFN records. Both are ordered by the 8.3 relative paths of the files.
struct ChainKind {
    SXTree (*Tree)();
    SXAddress& (*Root)(settings::Side side);
    SXAddress (*Next)(SXAddress member);
    void (*SetNext)(SXAddress member, SXAddress next);
    SXAddress (*Last)(SXAddress head);
    void (*SetLast)(SXAddress head, SXAddress last);
    ExistingPos (*FileOf)(SXAddress member);
    void (*DeleteHead)(settings::Side side, SXAddress head);
};

SXAddress& NameRoot(settings::Side side) {
    return Data.Trees[side].NameHeapRoot;
}
SXAddress& LongRoot(settings::Side side) {
    return Data.Trees[side].LongNameRoot;
}

const ChainKind ShortChains{
    NameHeapTree,
    NameRoot,
    [](SXAddress member) { return LoadOther(member).NextSameName; },
    [](SXAddress member, SXAddress next) {
        ChangeOther(member, [&](StoredOther& o) { o.NextSameName = next; });
    },
    [](SXAddress head) { return LoadOther(head).LastSameName; },
    [](SXAddress head, SXAddress last) {
        ChangeOther(head, [&](StoredOther& o) { o.LastSameName = last; });
    },
    [](SXAddress member) { return member; },
    [](settings::Side side, SXAddress head) {
        const StoredOther key = LoadOther(head);
        swapix::SXTreeDeleteNode(NameRoot(side), NameHeapTree(), &key);
    },
};

void ChangeLfn(SXAddress lfn, const std::function<void(StoredLfn&)>& change) {
    swapix::SXChange<StoredLfn>(Data.ExistingEntries, lfn, [&](StoredLfn& record) {
        util::Require(record.Common.EntryType == ExistingType::EXISTING_LFN, Module);
        change(record);
    });
}

const ChainKind LongChains{
    LongNameHeapTree,
    LongRoot,
    [](SXAddress member) { return LoadLfn(member).NextSameLongName; },
    [](SXAddress member, SXAddress next) {
        ChangeLfn(member, [&](StoredLfn& l) { l.NextSameLongName = next; });
    },
    [](SXAddress head) { return LoadLfn(head).LastSameLongName; },
    [](SXAddress head, SXAddress last) {
        ChangeLfn(head, [&](StoredLfn& l) { l.LastSameLongName = last; });
    },
    [](SXAddress member) { return LoadLfn(member).OtherPos; },
    [](settings::Side side, SXAddress head) {
        const StoredLfn key = LoadLfn(head);
        swapix::SXTreeDeleteNode(LongRoot(side), LongNameHeapTree(), &key);
    },
};

std::vector<SXAddress> ChainMembers(const ChainKind& kind, SXAddress head) {
    std::vector<SXAddress> members;
    for (SXAddress member = head; member != SXNone; member = kind.Next(member)) {
        members.push_back(member);
    }
    return members;
}

int CompareRelativePaths(ExistingPos a, ExistingPos b) {
    return util::CompareIgnoringCase(ExistingRelativePath(a), ExistingRelativePath(b));
}

/// Makes `members`, in this order, the chain of their name.
void Relink(const ChainKind& kind, settings::Side side, SXAddress oldHead,
            const std::vector<SXAddress>& members) {
    for (std::size_t i = 0; i < members.size(); ++i) {
        kind.SetNext(members[i], i + 1 < members.size() ? members[i + 1] : SXNone);
    }
    const SXAddress head = members.front();
    if (head != oldHead) {
        kind.DeleteHead(side, oldHead);
        util::Require(swapix::SXTreeAddRecord(kind.Root(side), kind.Tree(), head) == SXNone,
                      Module);
    }
    kind.SetLast(head, members.back());
}

/// Puts a new member into the chain of its name: after all members whose relative path is not
/// greater, or at the end while a scan defers the order.
void JoinChain(const ChainKind& kind, settings::Side side, SXAddress member) {
    const SXAddress head = swapix::SXTreeAddRecord(kind.Root(side), kind.Tree(), member);
    if (head == SXNone) {
        kind.SetNext(member, SXNone);
        kind.SetLast(member, member);
        return;
    }
    if (ChainOrderDeferred) {
        kind.SetNext(kind.Last(head), member);
        kind.SetNext(member, SXNone);
        kind.SetLast(head, member);
        return;
    }
    std::vector<SXAddress> members = ChainMembers(kind, head);
    const ExistingPos file = kind.FileOf(member);
    const auto place = std::find_if(members.begin(), members.end(), [&](SXAddress other) {
        return CompareRelativePaths(kind.FileOf(other), file) > 0;
    });
    members.insert(place, member);
    Relink(kind, side, head, members);
}

/// Orders every chain of the side by relative path, keeping the order of equal paths.
void SortChains(const ChainKind& kind, settings::Side side) {
    for (const SXAddress head : TreeRecords(kind.Root(side), kind.Tree())) {
        std::vector<SXAddress> members = ChainMembers(kind, head);
        if (members.size() < 2) {
            continue;
        }
        std::vector<std::pair<FNString, SXAddress>> keyed;
        keyed.reserve(members.size());
        for (const SXAddress member : members) {
            keyed.emplace_back(ExistingRelativePath(kind.FileOf(member)), member);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return util::CompareIgnoringCase(a.first, b.first) < 0;
        });
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            members[i] = keyed[i].second;
        }
        Relink(kind, side, head, members);
    }
}

SXAddress FolderRoot(ExistingPos folder, bool longNames) {
    return swapix::SXInspect<StoredCommon>(
        Data.ExistingEntries, folder,
        [&](const StoredCommon& c) { return longNames ? c.LongNameRoot : c.SubdirRoot; });
}

void SetFolderRoot(ExistingPos folder, bool longNames, SXAddress root) {
    swapix::SXChange<StoredCommon>(Data.ExistingEntries, folder, [&](StoredCommon& c) {
        (longNames ? c.LongNameRoot : c.SubdirRoot) = root;
    });
}

/// Links a record into a tree whose root lives in the folder's record.
swapix::SXTreeResult LookupInFolder(ExistingPos folder, bool longNames, const SXTree& tree,
                                    const void* key, bool insert) {
    SXAddress root = FolderRoot(folder, longNames);
    const SXAddress before = root;
    const swapix::SXTreeResult result = swapix::SXTreeLookup(root, tree, key, insert);
    if (root != before) {
        SetFolderRoot(folder, longNames, root);
    }
    return result;
}

SXAddress AddToFolder(ExistingPos folder, const SXTree& tree, SXAddress record) {
    SXAddress root = FolderRoot(folder, true);
    const SXAddress before = root;
    const SXAddress equal = swapix::SXTreeAddRecord(root, tree, record);
    if (root != before) {
        SetFolderRoot(folder, true, root);
    }
    return equal;
}

u16 SystemOfFolder(ExistingPos folder) {
    if (TypeOf(folder) == ExistingType::EXISTING_ROOT) {
        return LoadRoot(folder).SystemIndex;
    }
    const StoredOther other = LoadOther(folder);
    util::Require(IsDirectory(other), Module);
    return other.SystemIndex;
}

void AddLongName(const util::FoundFileRecord& found, ExistingPos parent, settings::Side side,
                 ExistingPos entry) {
    StoredLfn lfn = LfnKey(FNStringView(found.LongName));
    lfn.OtherPos = entry;
    lfn.Created = found.Created;
    lfn.Accessed = found.Accessed;
    const SXAddress position = AppendRecord(lfn);
    // Two children whose long names differ only in case keep both records; the second is then
    // reached through the side's index and the 8.3 tree alone.
    AddToFolder(parent, SubdirLongNameTree(), position);
    if (!IsDirectory(LoadOther(entry))) {
        JoinChain(LongChains, side, position);
    }
    ChangeOther(entry, [&](StoredOther& o) { o.LfnPos = position; });
}

/// The path from the root, or from the folder itself when `withRoot` is set.
FNString BuildPath(ExistingPos entry, bool withRoot, bool longForm) {
    std::vector<FNString> names;
    ExistingPos current = entry;
    while (TypeOf(current) == ExistingType::EXISTING_OTHER) {
        const StoredOther other = LoadOther(current);
        names.push_back(longForm && other.LfnPos != SXNone ? LongNameText(LoadLfn(other.LfnPos))
                                                           : ShortName(other));
        current = other.ParentPos;
    }
    util::Require(TypeOf(current) == ExistingType::EXISTING_ROOT, Module);
    FNString path;
    if (withRoot) {
        const StoredRoot root = LoadRoot(current);
        path = FNString(root.Path, root.TextLength);
        if (longForm && root.RootLfnPos != SXNone) {
            const auto lfn = LoadTextRecord<StoredRootLfn>(
                root.RootLfnPos, ExistingType::EXISTING_ROOTLFN, offsetof(StoredRootLfn, LongPath));
            path = FNString(lfn.LongPath, lfn.TextLength);
        }
    }
    // The names were gathered from the leaf up.
    std::reverse(names.begin(), names.end());
    for (const FNString& name : names) {
        path = path.empty() ? name : util::JoinPath(path, name);
    }
    return path;
}

}  // namespace

FileSetData Data;

ExistingType TypeOf(ExistingPos entry) {
    return swapix::SXInspect<StoredCommon>(Data.ExistingEntries, entry,
                                           [](const StoredCommon& c) { return c.EntryType; });
}

StoredOther LoadOther(ExistingPos entry) {
    return swapix::SXInspect<StoredCommon>(Data.ExistingEntries, entry,
                                           [](const StoredCommon& c) { return AsOther(&c); });
}

StoredRoot LoadRoot(ExistingPos root) {
    return LoadTextRecord<StoredRoot>(root, ExistingType::EXISTING_ROOT,
                                      offsetof(StoredRoot, Path));
}

StoredLfn LoadLfn(ExistingPos lfn) {
    return LoadTextRecord<StoredLfn>(lfn, ExistingType::EXISTING_LFN,
                                     offsetof(StoredLfn, LongName));
}

void ChangeOther(ExistingPos entry, const std::function<void(StoredOther&)>& change) {
    swapix::SXChange<StoredOther>(Data.ExistingEntries, entry, [&](StoredOther& record) {
        util::Require(record.Common.EntryType == ExistingType::EXISTING_OTHER, Module);
        change(record);
    });
}

bool IsDirectory(const StoredOther& other) {
    return HasAny(other.Attributes, FileAttribute::IS_DIR);
}

bool IsLongNameBuild() {
    return settings::Call.LongNamesInPatch;
}

FNString ShortName(const StoredOther& other) {
    return util::OemToFN(other.Name);
}

FNString MatchName(ExistingPos file) {
    const StoredOther other = LoadOther(file);
    if (IsLongNameBuild() && other.LfnPos != SXNone) {
        return LongNameText(LoadLfn(other.LfnPos));
    }
    return ShortName(other);
}

std::vector<ExistingPos> RootsOf(settings::Side side) {
    std::vector<ExistingPos> roots;
    for (SXAddress root = Data.Trees[side].FirstRoot; root != SXNone;
         root = LoadRoot(root).NextRoot) {
        roots.push_back(root);
    }
    return roots;
}

bool HasChildren(ExistingPos folder) {
    return FolderRoot(folder, false) != SXNone;
}

std::vector<ExistingPos> ChildrenOf(ExistingPos folder) {
    return TreeRecords(FolderRoot(folder, false), SubdirHeapTree());
}

std::vector<ExistingPos> ChildrenByLongName(ExistingPos folder) {
    std::vector<ExistingPos> children = TreeRecords(FolderRoot(folder, true), SubdirLongNameTree());
    for (ExistingPos& child : children) {
        child = LoadLfn(child).OtherPos;
    }
    // Children whose long names differ only in case share one place in the long-name tree; the
    // others follow in 8.3 order, so that no child is passed over.
    std::vector<ExistingPos> all = ChildrenOf(folder);
    if (all.size() != children.size()) {
        std::vector<ExistingPos> sorted = children;
        std::sort(sorted.begin(), sorted.end());
        for (const ExistingPos child : all) {
            if (!std::binary_search(sorted.begin(), sorted.end(), child)) {
                children.push_back(child);
            }
        }
    }
    return children;
}

ExistingPos FindChild(ExistingPos folder, FNStringView name, bool directory) {
    const std::string oem = ShortNameKey(name);
    if (oem.empty()) {
        return SXNone;
    }
    const StoredOther key = OtherKey(oem, directory ? FileAttribute::IS_DIR : 0);
    return LookupInFolder(folder, false, SubdirHeapTree(), &key, false).Address;
}

ExistingPos FindChildByLongName(ExistingPos folder, FNStringView name) {
    if (name.empty() || name.size() > MaxNameLength) {
        return SXNone;
    }
    const StoredLfn key = LfnKey(name);
    const SXAddress lfn = LookupInFolder(folder, true, SubdirLongNameTree(), &key, false).Address;
    return lfn == SXNone ? SXNone : LoadLfn(lfn).OtherPos;
}

ExistingPos ParentOf(ExistingPos entry) {
    return TypeOf(entry) == ExistingType::EXISTING_OTHER ? LoadOther(entry).ParentPos : SXNone;
}

std::vector<ExistingPos> FilesNamed(settings::Side side, FNStringView name) {
    const std::string oem = ShortNameKey(name);
    if (oem.empty()) {
        return {};
    }
    const StoredOther key = OtherKey(oem, 0);
    const SXAddress head =
        swapix::SXTreeLookup(Data.Trees[side].NameHeapRoot, NameHeapTree(), &key, false).Address;
    return head == SXNone ? std::vector<ExistingPos>{} : ChainMembers(ShortChains, head);
}

std::vector<ExistingPos> FilesWithLongName(settings::Side side, FNStringView name) {
    if (name.empty() || name.size() > MaxNameLength) {
        return {};
    }
    const StoredLfn key = LfnKey(name);
    const SXAddress head =
        swapix::SXTreeLookup(Data.Trees[side].LongNameRoot, LongNameHeapTree(), &key, false)
            .Address;
    std::vector<ExistingPos> files;
    if (head != SXNone) {
        for (const SXAddress member : ChainMembers(LongChains, head)) {
            files.push_back(LoadLfn(member).OtherPos);
        }
    }
    return files;
}

void ForEachNameChain(settings::Side side, bool longNames,
                      const std::function<void(const std::vector<ExistingPos>&)>& visit) {
    const ChainKind& kind = longNames ? LongChains : ShortChains;
    for (const SXAddress head : TreeRecords(kind.Root(side), kind.Tree())) {
        std::vector<ExistingPos> files = ChainMembers(kind, head);
        for (ExistingPos& file : files) {
            file = kind.FileOf(file);
        }
        visit(files);
    }
}

void DeferChainOrder(bool defer) {
    ChainOrderDeferred = defer;
}

void SortNameChains(settings::Side side) {
    SortChains(ShortChains, side);
    if (IsLongNameBuild()) {
        SortChains(LongChains, side);
    }
}

FNString DirectoryPart(FNStringView relativePath) {
    const std::size_t cut = relativePath.find_last_of(u"\\:");
    if (cut == FNStringView::npos) {
        return {};
    }
    return FNString(relativePath.substr(0, relativePath[cut] == u':' ? cut + 1 : cut));
}

ExistingPos AddExistingRoot(const FNString& directory, settings::Side side, u16 systemIndex) {
    StoredRoot root;
    util::CopyName(root.Path, directory);
    root.TextLength = static_cast<u16>(directory.size());
    root.SystemIndex = systemIndex;
    if (IsLongNameBuild()) {
        StoredRootLfn lfn;
        const FNString longPath = util::FNlongpath(directory).value_or(directory);
        util::CopyName(lfn.LongPath, longPath);
        lfn.TextLength = static_cast<u16>(longPath.size());
        root.RootLfnPos = AppendRecord(lfn);
    }
    const SXAddress position = AppendRecord(root);
    ExistingTree& tree = Data.Trees[side];
    if (tree.LastRoot == SXNone) {
        tree.FirstRoot = position;
    } else {
        swapix::SXChange<StoredRoot>(Data.ExistingEntries, tree.LastRoot, [&](StoredRoot& last) {
            util::Require(last.Common.EntryType == ExistingType::EXISTING_ROOT, Module);
            last.NextRoot = position;
        });
    }
    tree.LastRoot = position;
    return position;
}

ExistingPos AddExistingEntry(const util::FoundFileRecord& found, ExistingPos parent,
                             settings::Side side, bool keepPath) {
    const u16 systemIndex = SystemOfFolder(parent);
    StoredOther key = OtherKey(found.Name, found.Attributes);
    key.Size = found.Size;
    key.Written = found.Written;
    key.ParentPos = parent;
    key.KeepPath = keepPath;
    key.SystemIndex = systemIndex;
    const swapix::SXTreeResult result = LookupInFolder(parent, false, SubdirHeapTree(), &key, true);
    if (!result.Inserted) {
        return result.Address;
    }
    const ExistingPos entry = result.Address;
    if (!IsDirectory(key)) {
        JoinChain(ShortChains, side, entry);
    }
    if (IsLongNameBuild()) {
        AddLongName(found, parent, side, entry);
    }
    return entry;
}

ExistingOther LoadExisting(ExistingPos file) {
    const StoredOther stored = LoadOther(file);
    ExistingOther other;
    std::copy_n(stored.Name, util::ShortNameCapacity, other.Name);
    other.Attributes = stored.Attributes;
    other.Size = stored.Size;
    other.Written = stored.Written;
    other.Checksum = stored.Checksum;
    other.ActionPos = stored.ActionPos;
    other.KeepPath = stored.KeepPath != 0;
    other.SystemIndex = stored.SystemIndex;
    return other;
}

LongNameInfo LoadLongName(ExistingPos file) {
    const StoredOther other = LoadOther(file);
    if (other.LfnPos == SXNone) {
        return {.LongName = ShortName(other)};
    }
    const StoredLfn lfn = LoadLfn(other.LfnPos);
    return {.Created = lfn.Created, .Accessed = lfn.Accessed, .LongName = LongNameText(lfn)};
}

void StoreChecksum(ExistingPos file, const util::FileChecksum& checksum) {
    ChangeOther(file, [&](StoredOther& o) { o.Checksum = checksum; });
}

u32 PatchableSize(ExistingPos file) {
    const u32 size = LoadOther(file).Size;
    if (size > util::MaxFileSize) {
        util::PrintError(util::ERR_OPEN_CONTENTS, {ExistingFullPathLong(file)});
    }
    return size;
}

FNString ExistingFullPath(ExistingPos entry) {
    return BuildPath(entry, true, false);
}

FNString ExistingRelativePath(ExistingPos entry) {
    return TypeOf(entry) == ExistingType::EXISTING_OTHER ? BuildPath(entry, false, false)
                                                         : FNString();
}

FNString ExistingFullPathLong(ExistingPos entry) {
    return BuildPath(entry, true, IsLongNameBuild());
}

FNString ExistingRelativePathLong(ExistingPos entry) {
    return TypeOf(entry) == ExistingType::EXISTING_OTHER
               ? BuildPath(entry, false, IsLongNameBuild())
               : FNString();
}

FNString ExistingName(ExistingPos entry) {
    return MatchName(entry);
}

}  // namespace kolvane::fileset
