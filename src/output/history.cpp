// History patches. Each entry name of the imported patches is one history entry: a record with the
// entry's settings, its length and its count of versions, followed by the version records.
//
// The history entry is written first with length and count 0, then its versions, then again in
// place with the final fields. Its words keep their presence from the first write to the second,
// so the record's size does not change.
#include "output/history.h"

#include "output/document.h"
#include "output/history_import.h"
#include "output/import.h"
#include "output/imported_entry.h"
#include "output/walk.h"
#include "patchfile/entry_writer.h"
#include "patchfile/patch_file.h"
#include "settings/options.h"
#include "settings/systems.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/text.h"

namespace kolvane::output {
namespace {

using fileset::ActionCode;
using fileset::ActionEntry;
using fileset::ActionPos;
using patchfile::EntryType;
using settings::Call;
using settings::SystemRecord;
namespace ActionFlag = fileset::ActionFlag;
namespace SystemFlag = settings::SystemFlag;

constexpr std::string_view Module = "BUILD/WALKHIST";
constexpr u16 MaxVersionCount = 0xFFFF;

// Preparation.

/// The first version stands for the entry: it takes the folder and system of the newest.
void TakeNewestSettings(ActionPos firstPos, std::vector<SystemRecord>& systems) {
    fileset::ChangeAction(firstPos, [&](ActionEntry& first) {
        util::Require(first.LatestVersion != swapix::SXNone, Module);
        const ActionEntry latest = fileset::LoadAction(first.LatestVersion);
        if (HasAny(latest.ActionFlags, ActionFlag::DIRECTORY)) {
            first.DirId = latest.DirId;
            first.DirIdLong = latest.DirIdLong;
            first.Import.DirIdKind = latest.Import.DirIdKind;
            SetBits(first.ActionFlags, ActionFlag::DIRECTORY);
        } else {
            ClearBits(first.ActionFlags, ActionFlag::DIRECTORY);
        }
        if (HasAny(latest.ActionFlags, ActionFlag::SYSTEM)) {
            SetBits(first.ActionFlags, ActionFlag::SYSTEM);
            first.SystemIndex = latest.SystemIndex;
        } else {
            ClearBits(first.ActionFlags, ActionFlag::SYSTEM);
        }
    });
    const ActionEntry first = fileset::LoadAction(firstPos);
    if (HasAny(first.ActionFlags, ActionFlag::SYSTEM)) {
        util::Require(first.SystemIndex < systems.size(), Module);
        SetBits(systems[first.SystemIndex].SystemFlags, SystemFlag::USED);
    }
}

bool IsKept(const SystemRecord& record) {
    return HasAny(record.SystemFlags, SystemFlag::USED) &&
           !HasAny(record.SystemFlags, SystemFlag::DROPPED);
}

/// Two systems that the applying program finds alike; their names do not count.
bool SameSystem(const settings::SystemDescription& a, const settings::SystemDescription& b) {
    if (a.Base != b.Base || !util::EqualIgnoringCase(a.Tag, b.Tag) ||
        a.Lookup.Root != b.Lookup.Root) {
        return false;
    }
    if (a.Lookup.Root == settings::KeyRoot::NONE) {
        return true;
    }
    return a.Lookup.Base == b.Lookup.Base &&
           util::EqualIgnoringCase(a.Lookup.Args[0], b.Lookup.Args[0]) &&
           util::EqualIgnoringCase(a.Lookup.Args[1], b.Lookup.Args[1]) &&
           (a.Lookup.Root != settings::KeyRoot::INI ||
            util::EqualIgnoringCase(a.Lookup.Args[2], b.Lookup.Args[2]));
}

/// Unused systems leave the header, and the indices of the others close up.
void DropUnusedSystems(std::vector<SystemRecord>& systems) {
    u16 dropped = 0;
    for (std::size_t index = 0; index < systems.size(); ++index) {
        SystemRecord& record = systems[index];
        if (!HasAny(record.SystemFlags, SystemFlag::USED)) {
            SetBits(record.SystemFlags, SystemFlag::DROPPED);
            ++dropped;
        } else {
            record.DuplicateOf = static_cast<u16>(index - dropped);
        }
    }
}

/// A system that repeats an earlier one is dropped, and its references become the earlier one's.
void DropRepeatedSystems(std::vector<SystemRecord>& systems) {
    for (std::size_t i = 0; i + 1 < systems.size(); ++i) {
        if (!IsKept(systems[i])) {
            continue;
        }
        for (std::size_t j = i + 1; j < systems.size(); ++j) {
            if (!IsKept(systems[j]) || !SameSystem(systems[i].System, systems[j].System)) {
                continue;
            }
            SetBits(systems[j].SystemFlags, SystemFlag::DROPPED);
            const u16 old = systems[j].DuplicateOf;
            systems[j].DuplicateOf = systems[i].DuplicateOf;
            for (std::size_t k = j + 1; k < systems.size(); ++k) {
                if (IsKept(systems[k]) && systems[k].DuplicateOf >= old) {
                    --systems[k].DuplicateOf;
                }
            }
        }
    }
}

// The walk.

void ReportHistory(const ActionEntry& first) {
    util::ReportStatus(util::DispatcherCode::ACTION_WORD,
                       platform::ToWide(util::LoadMessage(util::STATUS_HISTORY), CodePage::ANSI));
    util::ReportStatus(util::DispatcherCode::ENTRY_NAME, FNString(first.Name));
    util::ReportStatus(util::DispatcherCode::ANNOUNCED, FNString());
    util::LogMessage(util::STATUS_HISTORY);
    AnnounceEntry(first, false);
}

bool IsAddOrDelete(const ActionEntry& version) {
    return version.Import.ImportEntryType == static_cast<u8>(EntryType::PATCH_ADD) ||
           version.Import.ImportEntryType == static_cast<u8>(EntryType::PATCH_DELETE);
}

/// A version older than the newest add or delete is of no use to anyone who applies the patch.
void MarkSuperseded(const ActionEntry& first) {
    bool passed = false;
    for (ActionPos position = first.LatestVersion; position != swapix::SXNone;) {
        const ActionEntry version = fileset::LoadAction(position);
        if (passed) {
            fileset::ChangeAction(position, [](ActionEntry& older) {
                SetBits(older.ActionFlags, ActionFlag::SUPERSEDED);
            });
        } else if (IsAddOrDelete(version)) {
            passed = true;
        }
        position = version.PrevVersion;
    }
}

/// The history entry takes the attribute value of its newest version.
void TakeNewestValue44(ActionPos firstPos) {
    fileset::ChangeAction(firstPos, [](ActionEntry& first) {
        if (first.LatestVersion == swapix::SXNone) {
            return;
        }
        const ActionEntry latest = fileset::LoadAction(first.LatestVersion);
        SetBits(first.ActionFlags, ActionFlag::VALUE44,
                HasAny(latest.ActionFlags, ActionFlag::VALUE44));
        first.Value44 = latest.Value44;
    });
}

bool IsSkipped(const ActionEntry& version) {
    return version.Import.ImportEntryType == static_cast<u8>(EntryType::PATCH_ADD) &&
           HasAny(version.ActionFlags, ActionFlag::SUPERSEDED);
}

/// The history entry of a walk that writes the patch file, and what its versions tell it.
struct HistoryEntry {
    util::Stream* Patch = nullptr;
    u32 Start = 0;
    u32 RecordStart = 0;
    patchfile::PatchEntryRecord Record;
    patchfile::VersionChain Chain;
    settings::PatchTotals Saved;
    std::optional<u16> Flags2;
    std::optional<u16> Behaviour2;
};

void BeginHistoryEntry(HistoryEntry& history, const ActionEntry& first, u16 kind) {
    namespace EntryFlag = patchfile::EntryFlag;
    history.Patch = &patchfile::OpenPatchFile();
    history.Saved = Call.Totals;
    Call.Totals.MaxEntryAmount = 0;
    Call.Totals.SumEntryAmount = 0;
    Call.Totals.SumEntryAmount2 = 0;
    history.Record = patchfile::BuildPatchEntry(first);
    patchfile::PatchEntryRecord& record = history.Record;
    // A history entry is found by its name alone, so it always stores it.
    SetBits(record.EntryFlags, EntryFlag::NAME | EntryFlag::BEHAVIOUR);
    record.EntryName = first.Name;
    record.EntryFlags2 = settings::WithDirectoryKind(Call.DefaultBehaviour,
                                                     static_cast<settings::DirectoryKind>(kind));
    record.Behaviour2 = settings::Process.DefaultBehaviour2;
    record.DirId = first.DirId;
    record.DirIdLong = first.DirIdLong;
    history.RecordStart = patchfile::PatchPosition(*history.Patch);
    patchfile::WritePatchEntry(*history.Patch, record);
    history.Start = patchfile::PatchPosition(*history.Patch);
}

/// The behaviour words of the last ordinary version, with the folder kind of the newest.
void TakeVersionBehaviour(HistoryEntry& history, u16 kind) {
    namespace B = settings::BehaviourBit;
    patchfile::PatchEntryRecord& record = history.Record;
    if (history.Flags2) {
        record.EntryFlags2 = *history.Flags2;
        if (settings::DirectoryKindOf(record.EntryFlags2) == settings::DirectoryKind::ADD_TO_DIR &&
            !Call.NoCreateSubdirGiven) {
            SetBits(record.EntryFlags2, B::CREATE_SUBDIR);
        }
    }
    record.EntryFlags2 =
        settings::WithDirectoryKind(record.EntryFlags2, static_cast<settings::DirectoryKind>(kind));
    if (history.Behaviour2) {
        record.Behaviour2 = *history.Behaviour2;
    }
}

/// The entry counts once, with its largest version in one sum and all its versions in the other.
void CountHistoryEntry(const HistoryEntry& history) {
    settings::PatchTotals& totals = Call.Totals;
    const settings::PatchTotals walk = totals;
    totals.SumEntryAmount = history.Saved.SumEntryAmount + walk.MaxEntryAmount;
    totals.SumEntryAmount2 = history.Saved.SumEntryAmount2 + walk.SumEntryAmount2;
    totals.MaxEntryAmount =
        static_cast<i32>(history.Saved.MaxEntryAmount) > static_cast<i32>(walk.MaxEntryAmount)
            ? history.Saved.MaxEntryAmount
            : walk.MaxEntryAmount;
    ++totals.EntryCount;
}

void FinishHistoryEntry(HistoryEntry& history, u16 kind, u32 versionCount) {
    util::Stream& patch = *history.Patch;
    const u32 end = patchfile::PatchPosition(patch);
    history.Record.HistoryLength = end - history.Start;
    if (versionCount > MaxVersionCount) {
        util::PrintError(util::ERR_FORMAT_LIMIT,
                         {"versions of a history entry", u32{MaxVersionCount}});
    }
    history.Record.VersionCount = static_cast<u16>(versionCount);
    TakeVersionBehaviour(history, kind);
    patchfile::SeekInPatch(patch, history.RecordStart);
    patchfile::WritePatchEntry(patch, history.Record);
    util::Require(patchfile::PatchPosition(patch) == history.Start, Module);
    patchfile::SeekInPatch(patch, end);
    CountHistoryEntry(history);
}

/// Writes one version: its records when the patch is made, its rows when the document is.
u32 WriteVersion(HistoryEntry* history, const ActionEntry& version) {
    if (history == nullptr) {
        DocumentImportedEntry(version);
        return 1;
    }
    const HistoryVersion written = WriteHistoryImport(version, *history->Patch, history->Chain);
    if (written.Ordinary) {
        history->Flags2 = written.Flags2;
        history->Behaviour2 = written.Behaviour2;
    }
    WriteDocImportRows(written.Entry, written.StoredSize);
    return written.RecordCount;
}

/// The versions from the first along the chain; returns the count of records written.
u32 WriteVersions(HistoryEntry* history, ActionPos firstPos) {
    u32 count = 0;
    for (ActionPos position = firstPos; position != swapix::SXNone;) {
        const ActionEntry version = fileset::LoadAction(position);
        util::Require(version.EntryType == fileset::SlotType::ACTION_ENTRY, Module);
        position = version.NextVersion;
        if (IsSkipped(version)) {
            util::LogMessage(util::LOG_SKIPPING_ADD, {ImportedPatchName(version)});
            continue;
        }
        count += WriteVersion(history, version);
    }
    return count;
}

}  // namespace

void PrepareHistoryActions() {
    std::vector<SystemRecord> systems;
    for (u16 index = 0; index < settings::SystemCount(); ++index) {
        systems.push_back(settings::LoadSystemRecord(index));
    }
    const auto markUsed = [&](const ActionEntry& action) {
        if (HasAny(action.ActionFlags, ActionFlag::SYSTEM)) {
            util::Require(action.SystemIndex < systems.size(), Module);
            SetBits(systems[action.SystemIndex].SystemFlags, SystemFlag::USED);
        }
    };
    for (ActionPos position = fileset::ActionHead(); position != swapix::SXNone;) {
        const ActionEntry action = fileset::LoadAction(position);
        if (action.Code == ActionCode::ACTION_HISTORY) {
            TakeNewestSettings(position, systems);
        } else {
            markUsed(action);
        }
        position = action.Next;
    }
    DropUnusedSystems(systems);
    DropRepeatedSystems(systems);
    for (std::size_t index = 0; index < systems.size(); ++index) {
        settings::StoreSystemRecord(static_cast<u16>(index), systems[index]);
    }
    for (ActionPos position = fileset::ActionHead(); position != swapix::SXNone;) {
        const ActionEntry action = fileset::LoadAction(position);
        if (HasAny(action.ActionFlags, ActionFlag::SYSTEM)) {
            fileset::ChangeAction(position, [&](ActionEntry& changed) {
                changed.SystemIndex = systems[changed.SystemIndex].DuplicateOf;
            });
        }
        position = action.Next;
    }
}

void WalkHistory(ActionPos firstPos) {
    const ActionEntry first = fileset::LoadAction(firstPos);
    util::Require(first.EntryType == fileset::SlotType::ACTION_ENTRY &&
                      first.Code == ActionCode::ACTION_HISTORY,
                  Module);
    ReportHistory(first);
    const u16 kind = HasAny(first.ActionFlags, ActionFlag::DIRECTORY) ? first.Import.DirIdKind : 0;
    MarkSuperseded(first);
    TakeNewestValue44(firstPos);
    // Without a patch file only the documentation rows are written: the file is not even opened.
    std::optional<HistoryEntry> history;
    if (Call.MakePatch) {
        history.emplace();
        BeginHistoryEntry(*history, fileset::LoadAction(firstPos), kind);
    }
    WriteDocHistoryRow();
    const u32 count = WriteVersions(history ? &*history : nullptr, firstPos);
    if (history) {
        FinishHistoryEntry(*history, kind, count);
    }
}

}  // namespace kolvane::output
