// The action list: ACTION_ENTRY and FILE_ENTRY records in the slots of ActionList.
//
// Invariants:
// - Each EXISTING_OTHER names in ActionPos the one FILE_ENTRY that claims it, or none.
// - Every FILE_ENTRY in ListHeaders[s] of an action has that action as Owner and side s, and
//   FileCount[s] is the length of that chain.
// - ActionNameTree holds at most one action per name (ignoring case): the first registered one.
//   Duplicates, ACTION_IGNORE actions and actions with bad ranges stay out of it, so only an
//   action that is itself the tree's node may remove that node.
// - Slots that are given back are chained through Next from FreeSlots and reused.
#include "fileset/actions_store.h"
#include "fileset/byte_handling_store.h"
#include "fileset/existing_store.h"
#include "settings/directory_list.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::fileset {

namespace {

constexpr std::string_view Module = "BUILD/ACTIONS";

/// The FileCount of a side is 16 bits wide in the patch file as well.
constexpr u32 MaxFilesPerSide = 0xFFFF;

using settings::Block;
using settings::Call;
using settings::Side;

/// The fields that both kinds of slot begin with.
struct SlotHead {
    SlotType EntryType;
    SXAddress Prev;
    SXAddress Next;
};

int CompareActionNames(const void* record, const void* key) {
    const auto* inTree = static_cast<const ActionEntry*>(record);
    const auto* insertData = static_cast<const ActionEntry*>(key);
    util::Require(inTree->EntryType == SlotType::ACTION_ENTRY, Module);
    util::Require(insertData->EntryType == SlotType::ACTION_ENTRY, Module);
    return util::CompareIgnoringCase(FNStringView(inTree->Name), FNStringView(insertData->Name));
}

swapix::SXTree ActionNameTree() {
    return {&Data.ActionList, CompareActionNames, offsetof(ActionEntry, NameLink)};
}

ActionPos AllocActionSlot() {
    ActionPos slot = Data.Actions.FreeSlots;
    if (slot != SXNone) {
        Data.Actions.FreeSlots = swapix::SXInspect<SlotHead>(
            Data.ActionList, slot, [](const SlotHead& h) { return h.Next; });
    } else {
        swapix::SXRecordAlloc(Data.ActionList, ActionSlotLength, slot);
    }
    swapix::SXChange<ActionEntry>(Data.ActionList, slot, [](ActionEntry& e) {
        std::memset(static_cast<void*>(&e), 0, sizeof e);
    });
    return slot;
}

void FreeActionSlot(ActionPos slot) {
    const ActionPos next = Data.Actions.FreeSlots;
    swapix::SXChange<SlotHead>(Data.ActionList, slot, [&](SlotHead& h) { h.Next = next; });
    Data.Actions.FreeSlots = slot;
}

void StoreFileEntry(ActionPos slot, const FileEntry& entry) {
    swapix::SXChange<FileEntry>(Data.ActionList, slot, [&](FileEntry& e) { e = entry; });
}

ActionEntry LoadActionChecked(ActionPos action) {
    util::Require(SlotTypeOf(action) == SlotType::ACTION_ENTRY, Module);
    return LoadAction(action);
}

void SetNext(ActionPos action, ActionPos next) {
    if (action == SXNone) {
        Data.Actions.Head = next;
    } else {
        ChangeAction(action, [&](ActionEntry& e) { e.Next = next; });
    }
}

void SetPrev(ActionPos action, ActionPos prev) {
    if (action == SXNone) {
        Data.Actions.Tail = prev;
    } else {
        ChangeAction(action, [&](ActionEntry& e) { e.Prev = prev; });
    }
}

/// Also harmless for an action that is not in the list, such as a later history version.
void UnlinkAction(ActionPos action) {
    const ActionEntry entry = LoadActionChecked(action);
    if (entry.Prev != SXNone || Data.Actions.Head == action) {
        SetNext(entry.Prev, entry.Next);
    }
    if (entry.Next != SXNone || Data.Actions.Tail == action) {
        SetPrev(entry.Next, entry.Prev);
    }
    ChangeAction(action, [](ActionEntry& e) { e.Prev = e.Next = SXNone; });
}

void LinkAction(ActionPos action, ActionCode code) {
    ActionListState& list = Data.Actions;
    if (code == ActionCode::ACTION_TEMP) {
        const ActionPos head = list.Head;
        ChangeAction(action, [&](ActionEntry& e) { e.Next = head; });
        SetPrev(head, action);
        list.Head = action;
    } else {
        const ActionPos tail = list.Tail;
        ChangeAction(action, [&](ActionEntry& e) { e.Prev = tail; });
        SetNext(tail, action);
        list.Tail = action;
    }
}

/// The directory of an action, given by its block or derived from its one file.
struct ActionDirectory {
    u16 DirId = settings::NoIndex;
    u16 DirIdLong = settings::NoIndex;
    bool IdsSet = false;
    bool Derived = false;
    bool ByPath = false;
};

std::optional<StoredFileListEntry> FirstEntry(ClaimedFiles& files, Side side) {
    const SXAddress first = files.FileListHeaders[side].First;
    return first == SXNone ? std::nullopt
                           : std::optional<StoredFileListEntry>(LoadFileListEntry(files, first));
}

bool NamedByPath(const StoredOther& other) {
    return other.KeepPath || Block.NameByPathBlock || Call.NameByPath;
}

u16 DirectoryIdOf(FNStringView relativePath) {
    return settings::FindOrAddDirectory(DirectoryPart(relativePath),
                                        settings::DirectoryKind::ADD_TO_DIR, Call.SystemIndex)
        .value_or(settings::NoIndex);
}

ActionDirectory DeriveDirectory(ActionCode code, ClaimedFiles& files) {
    ActionDirectory directory;
    const auto& lists = files.FileListHeaders;
    if (Block.InsideFileBlock && Block.DirIdGiven) {
        directory.DirId = Block.DirId;
        directory.DirIdLong = Block.DirIdLong;
        directory.IdsSet = true;
        const auto first =
            FirstEntry(files, lists[settings::NEW].IsEmpty() ? settings::OLD : settings::NEW);
        if (IsLongNameBuild() && directory.DirId == settings::NoIndex && first &&
            first->Existing != SXNone) {
            directory.DirId = DirectoryIdOf(ExistingRelativePath(first->Existing));
        }
        return directory;
    }
    if (code == ActionCode::ACTION_TEMP) {
        return directory;
    }
    const Side side = lists[settings::OLD].IsEmpty() ? settings::NEW : settings::OLD;
    const settings::ListHeader& list = lists[side];
    if (list.IsEmpty() || list.First != list.Last) {
        return directory;
    }
    const StoredFileListEntry entry = LoadFileListEntry(files, list.First);
    util::Require(entry.Existing != SXNone, Module);
    const StoredOther other = LoadOther(entry.Existing);
    const FNString relativePath = ExistingRelativePath(entry.Existing);
    if (DirectoryPart(relativePath).empty() || (side == settings::NEW && !NamedByPath(other))) {
        return directory;
    }
    if (IsLongNameBuild()) {
        directory.DirIdLong = DirectoryIdOf(ExistingRelativePathLong(entry.Existing));
    }
    directory.DirId = DirectoryIdOf(relativePath);
    SetBits(Call.PatchFlags, settings::PatchFlag::DIRECTORIES);
    directory.IdsSet = directory.Derived = true;
    directory.ByPath = NamedByPath(other);
    return directory;
}

struct ActionName {
    FNString Name;
    bool Given = false;
};

ActionName ChooseName(ClaimedFiles& files) {
    if (Block.InsideFileBlock && Block.EntryName && files.OfBlock) {
        if (Block.EntryNameUsed) {
            util::PrintWarning(util::WARN_ENTRY_NAME_REUSED, {*Block.EntryName});
        }
        Block.EntryNameUsed = true;
        return {*Block.EntryName, true};
    }
    auto first = FirstEntry(files, settings::NEW);
    if (!first) {
        first = FirstEntry(files, settings::OLD);
    }
    if (!first) {
        return {};
    }
    if (first->Existing == SXNone) {
        return {FNString(first->Name), false};
    }
    const StoredOther other = LoadOther(first->Existing);
    if (NamedByPath(other)) {
        return {ExistingRelativePathLong(first->Existing), true};
    }
    if (IsLongNameBuild()) {
        return {MatchName(first->Existing), false};
    }
    return {util::NarrowToFN(other.Name), false};
}

/// The behaviour words. Bits that a derived directory sets count for this action alone.
void ApplyBehaviour(ActionEntry& action, const ActionDirectory& directory) {
    const bool blockBehaviour = Block.InsideFileBlock && Block.EntryBehaviour.Given;
    if (directory.Derived) {
        const u16 blockMask = blockBehaviour ? Block.EntryBehaviour.Mask : 0;
        u16 mask = blockMask | settings::BehaviourBit::DIRECTORY_KIND;
        u16 values = settings::WithDirectoryKind(blockBehaviour ? Block.EntryBehaviour.Values : 0,
                                                 settings::DirectoryKind::ADD_TO_DIR);
        if (directory.ByPath && !HasAny(blockMask, settings::BehaviourBit::CREATE_SUBDIR)) {
            SetBits(mask, settings::BehaviourBit::CREATE_SUBDIR);
            SetBits(values, settings::BehaviourBit::CREATE_SUBDIR);
        }
        action.BehaviourGiven = true;
        action.Behaviour =
            settings::BehaviourOverride{true, mask, values}.AppliedTo(Call.DefaultBehaviour);
    } else if (blockBehaviour) {
        action.BehaviourGiven = true;
        action.Behaviour = Block.EntryBehaviour.AppliedTo(Call.DefaultBehaviour);
    }
    if (!Block.InsideFileBlock) {
        return;
    }
    if (Block.EntryBehaviour2.Given) {
        action.Behaviour2Given = true;
        action.Behaviour2 = Block.EntryBehaviour2.AppliedTo(settings::Process.DefaultBehaviour2);
    }
    if (Block.Value44) {
        SetBits(action.ActionFlags, ActionFlag::VALUE44);
        action.Value44 = *Block.Value44;
    }
}

ActionEntry MakeActionEntry(ActionCode code, FNStringView name, bool nameGiven,
                            const ActionDirectory& directory) {
    ActionEntry entry;
    entry.Code = code;
    util::CopyName(entry.Name, name);
    SetBits(entry.ActionFlags, ActionFlag::NAME_GIVEN, nameGiven);
    SetBits(entry.ActionFlags, ActionFlag::DIRECTORY, directory.IdsSet);
    if (Call.SystemIndex != settings::NoIndex) {
        entry.SystemIndex = Call.SystemIndex;
        SetBits(entry.ActionFlags, ActionFlag::SYSTEM);
    }
    if (Block.DoBefore != settings::NoPoolString || Block.DoAfter != settings::NoPoolString) {
        entry.DoBefore = Block.DoBefore;
        entry.DoAfter = Block.DoAfter;
        SetBits(entry.ActionFlags, ActionFlag::COMMANDS);
    }
    entry.Value48 = Block.Value48.value_or(0);
    entry.DirId = directory.DirId;
    entry.DirIdLong = directory.DirIdLong;
    if (code != ActionCode::ACTION_IMPORT) {
        entry.IndexStep = Block.IndexStepBlock.value_or(Call.IndexStepDefault);
        entry.CompareMode = Block.CompareModeBlock.value_or(Call.CompareModeDefault);
        entry.AddCheck = Block.AddCheckBlock.value_or(Call.AddCheckDefault);
    }
    return entry;
}

ActionPos NewAction(const ActionEntry& entry) {
    const ActionPos action = AllocActionSlot();
    StoreAction(action, entry);
    LinkAction(action, entry.Code);
    return action;
}

/// Gives a file's own copy of its statement's IGNORE list its bind-data ranges.
settings::ByteHandlingLists WithBindRanges(settings::ByteHandlingLists lists, ExistingPos file) {
    lists.Ignore = CopyByteHandlingList(lists.Ignore);
    AddPeBindIgnoreRanges(lists.Ignore, ExistingFullPathLong(file));
    return lists;
}

/// Adds one side's files; false when a range of them does not fit its file.
bool AddSideFiles(ActionPos action, ActionCode code, ClaimedFiles& files, Side side) {
    bool rangesFit = true;
    for (SXAddress next = files.FileListHeaders[side].First; next != SXNone;) {
        const StoredFileListEntry entry = LoadFileListEntry(files, next);
        next = entry.Next;
        if (code == ActionCode::ACTION_TEMP) {
            util::Require(entry.Existing == SXNone, Module);
        }
        // Two statements of one GROUP block can hand the same file over twice: it counts once.
        if (entry.Existing != SXNone && HolderOf(entry.Existing) != SXNone &&
            LoadFileEntry(HolderOf(entry.Existing)).Owner == action) {
            continue;
        }
        const MatchFlags flags{HasAny(entry.FileListFlags, FileListFlag::ANY_DIR),
                               HasAny(entry.FileListFlags, FileListFlag::WILDCARD)};
        const ActionPos file =
            AddFileEntry(action, side, entry.Existing, FNStringView(entry.Name), flags);
        settings::ByteHandlingLists lists = entry.ByteHandling;
        if (side == settings::OLD && entry.Existing != SXNone &&
            (Block.PeBindBlock || Call.PeBindDefault)) {
            lists = WithBindRanges(lists, entry.Existing);
        }
        if (!lists.IsEmpty()) {
            swapix::SXChange<FileEntry>(Data.ActionList, file,
                                        [&](FileEntry& e) { e.ByteHandling = lists; });
            rangesFit = CheckByteHandlingRanges(file, side) && rangesFit;
        }
    }
    return rangesFit;
}

}  // namespace

SlotType SlotTypeOf(ActionPos slot) {
    return swapix::SXInspect<SlotHead>(Data.ActionList, slot,
                                       [](const SlotHead& h) { return h.EntryType; });
}

FileEntry LoadFileEntry(ActionPos file) {
    util::Require(SlotTypeOf(file) == SlotType::FILE_ENTRY, Module);
    return swapix::SXLoad<FileEntry>(Data.ActionList, file);
}

ActionPos ActionHead() {
    return Data.Actions.Head;
}

ActionEntry LoadAction(ActionPos action) {
    return swapix::SXLoad<ActionEntry>(Data.ActionList, action);
}

void StoreAction(ActionPos action, const ActionEntry& entry) {
    swapix::SXChange<ActionEntry>(Data.ActionList, action, [&](ActionEntry& e) { e = entry; });
}

ActionPos NewActionEntry(ActionCode code, FNStringView name, bool nameGiven) {
    ActionDirectory directory;
    if (Block.InsideFileBlock && Block.DirIdGiven) {
        directory = {.DirId = Block.DirId, .DirIdLong = Block.DirIdLong, .IdsSet = true};
    }
    return NewAction(MakeActionEntry(code, name, nameGiven, directory));
}

void RegisterActionName(ActionPos action) {
    const ActionEntry entry = LoadActionChecked(action);
    if (entry.Code == ActionCode::ACTION_IGNORE) {
        return;
    }
    const ActionPos first =
        swapix::SXTreeAddRecord(Data.Actions.NameRoot, ActionNameTree(), action);
    if (first == SXNone) {
        return;
    }
    if (!settings::IsHistoryBuild()) {
        if (!HasAny(Call.PatchFlags, settings::PatchFlag::ALLOW_DUPLICATES)) {
            util::PrintWarning(util::WARN_DUPLICATE_ENTRY, {FNStringView(entry.Name)});
        }
        return;
    }
    if (entry.Code == ActionCode::ACTION_TEMP) {
        util::PrintWarning(util::WARN_DUPLICATE_TEMPFILE, {FNStringView(entry.Name)});
        return;
    }
    ChangeAction(first, [&](ActionEntry& e) {
        e.Code = ActionCode::ACTION_HISTORY;
        e.LatestVersion = action;
    });
    ActionPos last = first;
    for (ActionPos next = LoadAction(last).NextVersion; next != SXNone;
         next = LoadAction(last).NextVersion) {
        last = next;
    }
    ChangeAction(last, [&](ActionEntry& e) { e.NextVersion = action; });
    UnlinkAction(action);
    ChangeAction(action, [&](ActionEntry& e) { e.PrevVersion = last; });
}

ActionPos AddFileEntry(ActionPos action, Side side, ExistingPos existing, FNStringView spec,
                       MatchFlags flags) {
    const auto parsed = util::ParsePath(spec);
    util::Require(parsed && !parsed->Components.empty(), Module);
    const ActionEntry owner = LoadActionChecked(action);
    if (owner.FileCount[side] >= MaxFilesPerSide) {
        util::PrintError(util::ERR_FORMAT_LIMIT,
                         {"files on one side of an entry", MaxFilesPerSide});
    }
    FileEntry entry;
    entry.Prev = owner.ListHeaders[side].Last;
    util::CopyName(entry.SpecName, existing == SXNone ? spec : parsed->Components.back().Name);
    entry.Owner = action;
    entry.Existing = existing;
    entry.OldOrNew = side;
    entry.Flags = flags;
    const ActionPos file = AllocActionSlot();
    StoreFileEntry(file, entry);
    if (entry.Prev != SXNone) {
        swapix::SXChange<SlotHead>(Data.ActionList, entry.Prev, [&](SlotHead& h) {
            util::Require(h.EntryType == SlotType::FILE_ENTRY, Module);
            h.Next = file;
        });
    }
    ChangeAction(action, [&](ActionEntry& e) {
        ++e.FileCount[side];
        if (e.ListHeaders[side].First == SXNone) {
            e.ListHeaders[side].First = file;
        }
        e.ListHeaders[side].Last = file;
    });
    if (existing == SXNone) {
        return file;
    }
    const ActionPos holder = HolderOf(existing);
    if (holder != SXNone) {
        const ActionPos master = LoadFileEntry(holder).Owner;
        util::Require(master != SXNone, Module);
        DetachSideFiles(master, side);
        if (side == settings::NEW && Call.Partial) {
            DetachSideFiles(master, settings::OLD);
        }
        if (LoadAction(master).FileCount[settings::OtherSide(side)] == 0) {
            DeleteAction(master);
        }
    }
    ChangeOther(existing, [&](StoredOther& o) { o.ActionPos = file; });
    return file;
}

void DetachSideFiles(ActionPos action, Side side) {
    const ActionEntry entry = LoadActionChecked(action);
    util::Require(entry.Code != ActionCode::ACTION_TEMP, Module);
    for (ActionPos file = entry.ListHeaders[side].First; file != SXNone;) {
        const FileEntry member = LoadFileEntry(file);
        util::Require(member.Owner == action && member.OldOrNew == side &&
                          member.Existing != SXNone && HolderOf(member.Existing) == file,
                      Module);
        ChangeOther(member.Existing, [](StoredOther& o) { o.ActionPos = SXNone; });
        FreeActionSlot(file);
        file = member.Next;
    }
    ChangeAction(action, [&](ActionEntry& e) {
        e.FileCount[side] = 0;
        e.ListHeaders[side] = {};
    });
}

void DeleteAction(ActionPos action) {
    const ActionEntry entry = LoadActionChecked(action);
    UnlinkAction(action);
    if (entry.Code != ActionCode::ACTION_IGNORE) {
        // Only the action's own node goes: a duplicate or an unregistered action has none.
        const swapix::SXTree tree = ActionNameTree();
        if (swapix::SXTreeLookup(Data.Actions.NameRoot, tree, &entry, false).Address == action) {
            swapix::SXTreeDeleteNode(Data.Actions.NameRoot, tree, &entry);
        }
    }
    FreeActionSlot(action);
}

ActionPos CreateAction(ActionCode code, ClaimedFiles& files, std::optional<FNStringView> name) {
    const auto& lists = files.FileListHeaders;
    if (code == ActionCode::ACTION_TEMP) {
        util::Require(lists[settings::OLD].IsEmpty(), Module);
    }
    ActionName chosen = ChooseName(files);
    if (name && !util::EqualIgnoringCase(*name, chosen.Name)) {
        chosen = {FNString(*name), true};
    }
    const ActionDirectory directory = DeriveDirectory(code, files);
    ActionEntry entry = MakeActionEntry(code, chosen.Name, chosen.Given, directory);
    ApplyBehaviour(entry, directory);
    const ActionPos action = NewAction(entry);
    bool rangesFit = AddSideFiles(action, code, files, settings::OLD);
    rangesFit = AddSideFiles(action, code, files, settings::NEW) && rangesFit;
    if (rangesFit) {
        RegisterActionName(action);
    }
    return action;
}

std::vector<FileEntry> FilesOf(const ActionEntry& action, Side side) {
    std::vector<FileEntry> files;
    for (ActionPos file = action.ListHeaders[side].First; file != SXNone;) {
        files.push_back(LoadFileEntry(file));
        file = files.back().Next;
    }
    return files;
}

u32 PatchableSideSize(const std::vector<FileEntry>& files) {
    u64 total = 0;
    for (const FileEntry& file : files) {
        FNString path;
        if (file.Existing != SXNone) {
            total += LoadOther(file.Existing).Size;
            path = ExistingFullPathLong(file.Existing);
        } else {
            path = FNString(file.SpecName);
            total += util::FNstat(path).value_or(util::FileStatus{}).Size;
        }
        if (total > util::MaxFileSize) {
            util::PrintError(util::ERR_OPEN_CONTENTS, {path});
        }
    }
    return static_cast<u32>(total);
}

}  // namespace kolvane::fileset
