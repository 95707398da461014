#include "output/history_import.h"

#include "output/imported_entry.h"
#include "patchfile/entry_writer.h"
#include "patchfile/patch_file.h"
#include "settings/options.h"

namespace kolvane::output {
namespace {

using patchfile::EntryType;
using patchfile::PatchEntryRecord;
using patchfile::PatchVersionRecord;
using settings::Call;
namespace EntryFlag = patchfile::EntryFlag;
namespace VersionFlag = patchfile::VersionFlag;

constexpr std::string_view Module = "BUILD/WALKHIST";

/// Only a chain that a reader derives alike may be written: a later modify record whose old files
/// differ in number from what the chain gives would be misread.
void WriteChecked(util::Stream& patch, const PatchVersionRecord& record,
                  patchfile::VersionChain& chain, const fileset::ActionEntry& version) {
    if (!patchfile::FitsChain(chain, record)) {
        util::PrintError(util::ERR_HISTORY_CHAIN, {FNStringView(version.Name)});
    }
    patchfile::WriteVersionRecord(patch, record, chain);
    patchfile::CountVersionRecord(Call.Totals, record);
}

/// The version record that an ordinary entry becomes, before its kind is chosen.
PatchVersionRecord VersionOf(const PatchEntryRecord& entry, const fileset::ActionEntry& version) {
    PatchVersionRecord record;
    SetBits(record.VersionFlags, VersionFlag::RANGES, HasAny(entry.EntryFlags, EntryFlag::RANGES));
    SetBits(record.VersionFlags, VersionFlag::RAW_DATA,
            HasAny(entry.EntryFlags, EntryFlag::RAW_DATA));
    SetBits(record.VersionFlags, VersionFlag::BYTE_CHECKSUMS,
            HasAny(entry.EntryFlags, EntryFlag::BYTE_CHECKSUMS));
    SetBits(record.VersionFlags, VersionFlag::INPUT_STRINGS);
    SetBits(record.VersionFlags, VersionFlag::COMMANDS,
            HasAny(version.ActionFlags, fileset::ActionFlag::COMMANDS));
    record.Body = entry.Body;
    record.Body.DoBefore = version.DoBefore;
    record.Body.DoAfter = version.DoAfter;
    record.Body.Value48 = version.Value48;
    return record;
}

/// An add or modify version that a later add or delete makes pointless still removes the files
/// that it would have changed.
void MakeDelete(PatchVersionRecord& record) {
    record.Kind = EntryType::PATCH_DELETE;
    ClearBits(record.VersionFlags, VersionFlag::COMMANDS);
    ClearBits(record.Body.ChangeFlags, patchfile::PairFlag::FIRST_DIFFERENCES);
    record.Body.FileItems[settings::NEW].clear();
    record.Body.Ranges[settings::NEW].clear();
}

void WriteOrdinaryVersion(ImportedEntry& imported, const fileset::ActionEntry& version,
                          util::Stream& patch, patchfile::VersionChain& chain,
                          HistoryVersion& result) {
    const PatchEntryRecord& entry = imported.Entry;
    result.Ordinary = true;
    result.StoredSize = entry.Body.StoredLength;
    if (HasAny(entry.EntryFlags, EntryFlag::BEHAVIOUR)) {
        result.Flags2 = entry.EntryFlags2;
    }
    if (HasAny(entry.EntryFlags, EntryFlag::BEHAVIOUR2)) {
        result.Behaviour2 = entry.Behaviour2;
    }
    PatchVersionRecord record = VersionOf(entry, version);
    const bool superseded = HasAny(version.ActionFlags, fileset::ActionFlag::SUPERSEDED);
    if (superseded && entry.Type != EntryType::PATCH_DELETE) {
        MakeDelete(record);
        WriteChecked(patch, record, chain, version);
    } else {
        util::Require(entry.Type == EntryType::PATCH_ADD || entry.Type == EntryType::PATCH_DELETE ||
                          entry.Type == EntryType::PATCH_MODIFY,
                      Module);
        record.Kind = entry.Type;
        SetBits(record.VersionFlags, VersionFlag::OLD_CHECKSUMS);
        WriteChecked(patch, record, chain, version);
        CopyImportBytes(imported, patch, entry.Body.StoredLength);
    }
    result.RecordCount = 1;
}

/// The records of an imported history entry follow one another unchanged.
void WriteImportedHistory(ImportedEntry& imported, const fileset::ActionEntry& version,
                          util::Stream& patch, patchfile::VersionChain& chain,
                          HistoryVersion& result) {
    patchfile::PatchReader reader = ReaderOf(imported);
    patchfile::VersionChain readChain;
    for (u16 i = 0; i < imported.Entry.VersionCount; ++i) {
        const std::optional<PatchVersionRecord> record =
            patchfile::ReadPatchSubRecord(reader, readChain);
        util::CheckFatalWarnings();
        util::Require(record.has_value(), Module);
        WriteChecked(patch, *record, chain, version);
        result.StoredSize = record->Body.StoredLength;
        CopyImportBytes(imported, patch, record->Body.StoredLength);
    }
    result.RecordCount = imported.Entry.VersionCount;
}

}  // namespace

HistoryVersion WriteHistoryImport(const fileset::ActionEntry& version, util::Stream& patch,
                                  patchfile::VersionChain& chain) {
    ImportedEntry imported = ReadImportedEntry(
        version, ImportLogLines{util::LOG_IMPORTING_VERSION, util::LOG_WRITING_VERSION});
    TakeNameAndDirectory(imported.Entry, version, imported.Info);
    HistoryVersion result;
    result.InputSize = static_cast<u32>(patchfile::SideSize(imported.Entry.Body, settings::NEW));
    if (imported.Entry.Type == EntryType::PATCH_HISTORY) {
        WriteImportedHistory(imported, version, patch, chain, result);
    } else {
        WriteOrdinaryVersion(imported, version, patch, chain, result);
    }
    util::LogMessage(util::LOG_NEW_LINE);
    result.Entry = std::move(imported.Entry);
    return result;
}

}  // namespace kolvane::output
