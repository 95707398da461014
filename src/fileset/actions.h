// The action list: one action for every future entry of the patch, each with its old and new files.
#pragma once

#include <optional>
#include <vector>

#include "fileset/file_list.h"
#include "settings/options.h"

namespace kolvane::fileset {

/// The address of a slot in the ActionList.
using ActionPos = swapix::SXAddress;

enum class SlotType : u32 { ACTION_ENTRY, FILE_ENTRY };

enum class ActionCode : u32 {
    ACTION_COMPARE,  ///< an add, delete or modify entry, by the sides that have files
    ACTION_IGNORE,   ///< holds files, and writes nothing
    ACTION_IMPORT,
    ACTION_HISTORY,  ///< the first of several imported versions of one entry name
    ACTION_TEMP
};

namespace ActionFlag {
inline constexpr u16 SUPERSEDED = 0x01;
inline constexpr u16 NAME_GIVEN = 0x02;
inline constexpr u16 DIRECTORY = 0x04;
inline constexpr u16 SYSTEM = 0x20;
inline constexpr u16 VALUE44 = 0x40;
inline constexpr u16 COMMANDS = 0x80;  ///< DoBefore and DoAfter
}  // namespace ActionFlag

/// Where an imported action's entry lies.
struct ImportSource {
    u32 ImportEntryPos = 0;
    u16 ImportFileIndex = settings::NoIndex;
    u8 ImportEntryType = 0;  ///< a patchfile::EntryType
    u8 DirIdKind = 0;        ///< a settings::DirectoryKind
};

struct ActionEntry {
    SlotType EntryType = SlotType::ACTION_ENTRY;
    ActionPos Prev = swapix::SXNone;
    ActionPos Next = swapix::SXNone;
    ActionPos PrevVersion = swapix::SXNone;
    ActionPos NextVersion = swapix::SXNone;
    ActionPos LatestVersion = swapix::SXNone;  ///< on the first version only
    ActionCode Code = ActionCode::ACTION_COMPARE;
    u16 ActionFlags = 0;
    u16 DirId = settings::NoIndex;
    u16 DirIdLong = settings::NoIndex;
    u16 SystemIndex = settings::NoIndex;
    settings::PoolString DoBefore = settings::NoPoolString;
    settings::PoolString DoAfter = settings::NoPoolString;
    u32 Value48 = 0;
    u16 Value44 = 0;
    FNCHAR Name[NameCapacity] = {};
    swapix::SXTreeLink NameLink;
    settings::PerSide<u16> FileCount = {};
    settings::PerSide<settings::ListHeader> ListHeaders;

    u16 Behaviour = 0;
    u16 Behaviour2 = 0;
    settings::CompareType CompareMode = settings::CompareType::BY_EXTENSION;
    u16 IndexStep = 0;
    bool BehaviourGiven = false;
    bool Behaviour2Given = false;
    bool AddCheck = false;
    ImportSource Import;
};
static_assert(sizeof(ActionEntry) == 620);

struct FileEntry {
    SlotType EntryType = SlotType::FILE_ENTRY;
    ActionPos Prev = swapix::SXNone;
    ActionPos Next = swapix::SXNone;
    /// The last component of the claiming specification, or a temporary file's whole path.
    FNCHAR SpecName[NameCapacity] = {};
    ActionPos Owner = swapix::SXNone;
    ExistingPos Existing = swapix::SXNone;  ///< SXNone for a temporary file
    settings::Side OldOrNew = settings::OLD;
    MatchFlags Flags;
    settings::ByteHandlingLists ByteHandling;
};
static_assert(sizeof(FileEntry) == 568);

/// Makes an action of the listed files, with the settings of the current block, and takes the files
/// from whatever held them. An imported entry passes its own `name`.
ActionPos CreateAction(ActionCode code, ClaimedFiles& files,
                       std::optional<FNStringView> name = std::nullopt);

/// An action without files, linked into the list but not yet registered.
ActionPos NewActionEntry(ActionCode code, FNStringView name, bool nameGiven);
/// Warns of a duplicate name or, in a history build, makes the action the name's next version.
void RegisterActionName(ActionPos action);

/// The first action of the list, or SXNone.
ActionPos ActionHead();
ActionEntry LoadAction(ActionPos action);
void StoreAction(ActionPos action, const ActionEntry& entry);

/// Lets `change(ActionEntry&)` change a copy, so it may use the store freely, and stores that.
template <typename Change>
void ChangeAction(ActionPos action, Change&& change) {
    ActionEntry entry = LoadAction(action);
    change(entry);
    StoreAction(action, entry);
}

std::vector<FileEntry> FilesOf(const ActionEntry& action, settings::Side side);

/// The size of all files of one side. When it is above MaxFileSize, the call ends.
u32 PatchableSideSize(const std::vector<FileEntry>& files);

}  // namespace kolvane::fileset
