// IMPORT: entries of earlier patches become actions of this build, and are later copied as they
// are stored. An entry's files are claimed in the trees only where their checksums show that they
// are the very files that the entry was built from.
#include "output/import.h"

#include <memory>

#include "diff/file_set.h"
#include "fileset/actions.h"
#include "fileset/claims.h"
#include "output/document.h"
#include "output/import_files.h"
#include "output/imported_entry.h"
#include "patchfile/entry_writer.h"
#include "patchfile/patch_file.h"
#include "patchfile/reader.h"
#include "settings/directory_list.h"
#include "settings/options.h"
#include "settings/systems.h"
#include "util/file_spec.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::output {
namespace {

using patchfile::EntryType;
using patchfile::PatchEntryRecord;
using settings::Call;

constexpr std::string_view Module = "BUILD/IMPORT";
constexpr FNStringView PatchExtension = u".KVN";
constexpr std::size_t CopyPieceSize = 4096;

struct EntrySpec {
    FNString Name;
    bool Matched = false;
};

/// F with the extension ".KVN", whatever extension it was given.
FNString WithPatchExtension(const FNString& name) {
    const std::size_t nameStart = name.size() - util::FNnamePart(name).size();
    const std::size_t dot = name.find(u'.', nameStart);
    if (dot == FNString::npos) {
        return name + FNString(PatchExtension);
    }
    const FNStringView extension = FNStringView(name).substr(dot);
    if (util::EqualIgnoringCase(extension, PatchExtension)) {
        return name;
    }
    util::PrintWarning(util::WARN_IMPORT_EXTENSION, {extension, name});
    return name.substr(0, dot) + FNString(PatchExtension);
}

/// The specifications that parse, each cut to its last component.
std::vector<EntrySpec> ParseEntrySpecs(fileset::Specs specs) {
    std::vector<EntrySpec> parsed;
    for (const FNString& spec : specs) {
        const std::optional<util::AnalyzedPath> path = util::ParsePath(spec);
        if (!path || path->Components.empty()) {
            util::PrintFatalWarning(util::WARN_INVALID_ENTRY_NAME, {spec});
            continue;
        }
        if (path->Components.size() > 1) {
            util::PrintFatalWarning(util::WARN_ENTRY_NAME_HAS_PATH, {spec});
        }
        const util::PathComponent& last = path->Components.back();
        if (HasAny(last.Flags, util::PathFlag::CUT)) {
            util::PrintFatalWarning(util::WARN_ENTRY_NAME_CUT, {spec, last.Name});
        }
        parsed.push_back({last.Name});
    }
    return parsed;
}

bool SpecMatches(FNStringView entryName, FNStringView spec) {
    if (!util::LongNameMode) {
        const util::FcbPattern a = util::MakeFcbPattern(entryName);
        const util::FcbPattern b = util::MakeFcbPattern(spec);
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i] && a[i] != u'?' && b[i] != u'?') {
                return false;
            }
        }
        return true;
    }
    return util::CompareFileSpecs(entryName, spec) != util::SpecOrder::DISJOINT;
}

/// Marks every specification that matches; with none, every entry is taken.
bool IsSelected(const PatchEntryRecord& entry, std::vector<EntrySpec>& specs) {
    if (entry.Type == EntryType::PATCH_TEMP || specs.empty()) {
        return true;
    }
    const FNStringView name = util::FNnamePart(entry.EntryName);
    bool selected = false;
    for (EntrySpec& spec : specs) {
        if (SpecMatches(name, spec.Name)) {
            spec.Matched = true;
            selected = true;
        }
    }
    return selected;
}

/// The name of an item as this build names files.
FNString ItemName(const patchfile::FileItem& item, bool fileHasLongNames) {
    if (Call.LongNamesInPatch && fileHasLongNames && !item.LongName.empty()) {
        return item.LongName;
    }
    return util::OemToFN(item.Name);
}

/// Whether every item of the entry names a file; the imported patch may come from anywhere.
bool ItemNamesParse(const PatchEntryRecord& entry, bool fileHasLongNames) {
    for (const settings::Side side : settings::BothSides) {
        for (const patchfile::FileItem& item : entry.Body.FileItems[side]) {
            const auto path = util::ParsePath(ItemName(item, fileHasLongNames));
            if (!path || path->Components.empty()) {
                return false;
            }
        }
    }
    return true;
}

/// What the claim of one item's files finds.
struct ItemSearch {
    const patchfile::FileItem* Item = nullptr;
    settings::Side Side = settings::OLD;
    util::ChecksumMode Mode = util::ChecksumMode::EIGHT_BITS;
    fileset::ClaimedFiles* Lists = nullptr;
    bool FoundIdentical = false;
    bool FoundChanged = false;
};

void MatchImportedFile(ItemSearch& search, fileset::ExistingPos file, fileset::MatchFlags flags) {
    const FNString path = Call.LongNamesInPatch ? fileset::ExistingFullPathLong(file)
                                                : fileset::ExistingFullPath(file);
    if (diff::ComputeFileChecksum(path, search.Mode) != search.Item->Checksum) {
        search.FoundChanged = true;
        return;
    }
    search.FoundIdentical = true;
    const FNString name = fileset::ExistingName(file);
    switch (fileset::ResolveSpecPrecedence(file, fileset::ClaimMode::IMPORTING, name, flags)) {
        case fileset::Claim::CONFLICT:
        case fileset::Claim::EARLIER_STANDS:
            util::PrintFatalWarning(util::WARN_IMPORTED_FILE_CLAIMED, {path});
            return;
        case fileset::Claim::TAKE:
            fileset::AppendFileListEntry(*search.Lists, search.Side,
                                         {.Existing = file, .Name = name, .Flags = flags});
            return;
    }
    util::InternalError(Module);
}

/// The files of the trees that the entry was built from.
void ClaimEntryFiles(const PatchEntryRecord& entry, bool fileHasLongNames,
                     fileset::ClaimedFiles& lists) {
    const util::ChecksumMode mode = HasAny(entry.EntryFlags, patchfile::EntryFlag::BYTE_CHECKSUMS)
                                        ? util::ChecksumMode::EIGHT_BITS
                                        : util::ChecksumMode::ONE_BIT;
    for (const settings::Side side : settings::BothSides) {
        for (const patchfile::FileItem& item : entry.Body.FileItems[side]) {
            const std::optional<util::AnalyzedPath> spec =
                util::ParsePath(ItemName(item, fileHasLongNames));
            util::Require(spec.has_value(), Module);
            ItemSearch search{.Item = &item, .Side = side, .Mode = mode, .Lists = &lists};
            fileset::WalkExistingTree(*spec, side,
                                      [&](fileset::ExistingPos file, fileset::MatchFlags flags) {
                                          MatchImportedFile(search, file, flags);
                                      });
            if (search.FoundChanged && !search.FoundIdentical) {
                util::PrintWarning(util::WARN_IMPORTED_FILE_CHANGED,
                                   {side == settings::OLD ? "Old" : "New", item.Name});
            }
        }
    }
}

/// The system of an imported entry, as a record of this build; added once per imported system.
u16 SystemOfEntry(const PatchEntryRecord& entry, const patchfile::PatchFileHeader& header,
                  std::vector<u16>& systemsAdded) {
    const u32 index = entry.SystemIndex;
    util::Require(index < header.Systems.size(), Module);
    if (systemsAdded.size() < header.Systems.size()) {
        systemsAdded.resize(header.Systems.size(), settings::NoIndex);
    }
    if (systemsAdded[index] == settings::NoIndex) {
        systemsAdded[index] = settings::AddSystemRecord({.System = header.Systems[index]});
        SetBits(Call.PatchFlags, settings::PatchFlag::SYSTEMS);
    }
    return systemsAdded[index];
}

/// Whether the header's directory `index` names a folder.
bool DirectoryParses(const patchfile::PatchFileHeader& header, u32 index) {
    return index < header.DirectoryNames.size() &&
           util::ParsePath(header.DirectoryNames[index]).has_value();
}

/// Whether the directories that the entry names are folders; the patch may come from anywhere.
bool EntryDirectoriesParse(const PatchEntryRecord& entry,
                           const patchfile::PatchFileHeader& header) {
    if (settings::DirectoryKindOf(entry.EntryFlags2) == settings::DirectoryKind::NONE) {
        return true;
    }
    return DirectoryParses(header, entry.DirId) &&
           (!Call.LongNamesInPatch || DirectoryParses(header, entry.DirIdLong));
}

u16 DirectoryOfEntry(const patchfile::PatchFileHeader& header, u32 index,
                     settings::DirectoryKind kind, u16 systemIndex) {
    util::Require(index < header.DirectoryNames.size(), Module);
    const std::optional<u16> id =
        settings::FindOrAddDirectory(header.DirectoryNames[index], kind, systemIndex);
    util::Require(id.has_value(), Module);
    return *id;
}

/// The entry's directory, system, attributes, membership and commands go with its action.
void TakeEntrySettings(fileset::ActionEntry& action, const PatchEntryRecord& entry,
                       const patchfile::PatchFileHeader& header, std::vector<u16>& systemsAdded) {
    namespace Flag = patchfile::EntryFlag;
    // An entry may name no system at all, as one brought into a driven patch does.
    if (HasAny(entry.EntryFlags, Flag::SYSTEM) && entry.SystemIndex != settings::NoIndex) {
        action.SystemIndex = SystemOfEntry(entry, header, systemsAdded);
        SetBits(action.ActionFlags, fileset::ActionFlag::SYSTEM);
    }
    const settings::DirectoryKind kind = settings::DirectoryKindOf(entry.EntryFlags2);
    if (kind != settings::DirectoryKind::NONE) {
        SetBits(Call.PatchFlags, settings::PatchFlag::DIRECTORIES);
        const u16 system = HasAny(action.ActionFlags, fileset::ActionFlag::SYSTEM)
                               ? action.SystemIndex
                               : settings::NoIndex;
        action.DirId = DirectoryOfEntry(header, entry.DirId, kind, system);
        if (Call.LongNamesInPatch) {
            action.DirIdLong = DirectoryOfEntry(header, entry.DirIdLong, kind, system);
        }
        SetBits(action.ActionFlags, fileset::ActionFlag::DIRECTORY);
        action.Import.DirIdKind = static_cast<u8>(kind);
    }
    if (HasAny(entry.EntryFlags, Flag::VALUE44)) {
        SetBits(action.ActionFlags, fileset::ActionFlag::VALUE44);
        action.Value44 = entry.Value44;
    }
    if (HasAny(entry.EntryFlags, Flag::COMMANDS)) {
        SetBits(action.ActionFlags, fileset::ActionFlag::COMMANDS);
        action.DoBefore = entry.Body.DoBefore;
        action.DoAfter = entry.Body.DoAfter;
    }
    action.Value48 = entry.Body.Value48;
}

struct ImportCommand {
    FNString PatchName;
    FNString NameSuffix;
    std::vector<EntrySpec> Specs;
    patchfile::PatchFileHeader Header;
    patchfile::ImportForms Forms;
    std::optional<u16> FileIndex;
    std::vector<u16> SystemsAdded;
};

u16 FileIndexOf(ImportCommand& command) {
    if (!command.FileIndex) {
        command.FileIndex = FindImportFileInfo(command.PatchName);
        if (command.FileIndex) {
            util::Require(
                LoadImportFileInfo(*command.FileIndex).Forms.Version == command.Forms.Version,
                Module);
        } else {
            command.FileIndex = AddImportFileInfo({.Forms = command.Forms,
                                                   .AnalyzedPatchFileName = command.PatchName,
                                                   .NameSuffix = command.NameSuffix});
        }
    }
    return *command.FileIndex;
}

void SetImportSource(fileset::ActionEntry& action, u16 fileIndex, const PatchEntryRecord& entry) {
    action.Import.ImportFileIndex = fileIndex;
    action.Import.ImportEntryPos = entry.FilePosition;
    action.Import.ImportEntryType = static_cast<u8>(entry.Type);
}

/// One action for one entry taken.
void MakeImportAction(ImportCommand& command, const PatchEntryRecord& entry) {
    const bool version = settings::IsHistoryBuild() && entry.Type != EntryType::PATCH_TEMP;
    if (!EntryDirectoriesParse(entry, command.Header) ||
        (!version && !ItemNamesParse(entry, command.Forms.LongNames))) {
        util::PrintFatalWarning(util::WARN_PATCH_CORRUPTED, {command.PatchName});
        return;
    }
    const u16 fileIndex = FileIndexOf(command);
    fileset::ActionPos position = swapix::SXNone;
    if (version) {
        // A version of its entry name: its files are those of the patch it comes from.
        position =
            fileset::NewActionEntry(fileset::ActionCode::ACTION_IMPORT, entry.EntryName, true);
        fileset::ChangeAction(position, [&](fileset::ActionEntry& action) {
            SetImportSource(action, fileIndex, entry);
            TakeEntrySettings(action, entry, command.Header, command.SystemsAdded);
        });
        fileset::RegisterActionName(position);
        return;
    }
    fileset::ClaimedFiles lists;
    if (entry.Type == EntryType::PATCH_TEMP) {
        for (const patchfile::FileItem& item : entry.Body.FileItems[settings::NEW]) {
            fileset::AppendFileListEntry(lists, settings::NEW,
                                         {.Name = ItemName(item, command.Forms.LongNames)});
        }
        position = fileset::CreateAction(fileset::ActionCode::ACTION_TEMP, lists, entry.EntryName);
    } else {
        ClaimEntryFiles(entry, command.Forms.LongNames, lists);
        position =
            fileset::CreateAction(fileset::ActionCode::ACTION_IMPORT, lists, entry.EntryName);
    }
    fileset::ChangeAction(position, [&](fileset::ActionEntry& action) {
        action.Code = fileset::ActionCode::ACTION_IMPORT;
        SetImportSource(action, fileIndex, entry);
        SetBits(action.ActionFlags, fileset::ActionFlag::NAME_GIVEN);
        TakeEntrySettings(action, entry, command.Header, command.SystemsAdded);
    });
}

/// An entry without an attribute value of its own has its file's default, which may not be ours.
void TakeDefaultValue44(PatchEntryRecord& entry, const patchfile::PatchFileHeader& header) {
    if (!HasAny(entry.EntryFlags, patchfile::EntryFlag::VALUE44) &&
        header.DefaultValue44 != Call.DefaultValue44) {
        SetBits(entry.EntryFlags, patchfile::EntryFlag::VALUE44);
        entry.Value44 = header.DefaultValue44;
    }
}

void AppendScripts(settings::CompiledScript& to, const settings::CompiledScript& from) {
    to.Code.insert(to.Code.end(), from.Code.begin(), from.Code.end());
    to.ScriptLineCount += from.ScriptLineCount;
}

/// Reads the entries and makes the actions. False when the file proved corrupt on the way.
bool TakeEntries(ImportCommand& command, patchfile::PatchReader& reader, bool& endSeen) {
    while (const std::optional<PatchEntryRecord> read =
               patchfile::ReadPatchFileEntry(reader, patchfile::EntryCommands::POOL)) {
        if (read->Type == EntryType::PATCH_END) {
            endSeen = true;
            return true;
        }
        PatchEntryRecord entry = *read;
        TakeDefaultValue44(entry, command.Header);
        if (IsSelected(entry, command.Specs)) {
            MakeImportAction(command, entry);
        }
        if (!patchfile::SkipEntryData(reader, entry)) {
            util::PrintFatalWarning(util::WARN_PATCH_CORRUPTED, {command.PatchName});
            return false;
        }
    }
    return true;
}

/// The entry's system and commands, as the importing action has them.
void TakeActionSettings(PatchEntryRecord& entry, const fileset::ActionEntry& action) {
    namespace Flag = patchfile::EntryFlag;
    if (HasAny(action.ActionFlags, fileset::ActionFlag::SYSTEM)) {
        SetBits(entry.EntryFlags, Flag::SYSTEM);
        entry.SystemIndex = action.SystemIndex;
    }
    SetBits(entry.EntryFlags, Flag::COMMANDS,
            HasAny(action.ActionFlags, fileset::ActionFlag::COMMANDS));
    entry.Body.DoBefore = action.DoBefore;
    entry.Body.DoAfter = action.DoAfter;
    entry.Body.Value48 = action.Value48;
}

}  // namespace

void ProcessImportCommand(const FNString& patchName, const FNString& nameSuffix,
                          fileset::Specs entrySpecs) {
    ImportCommand command{.PatchName = WithPatchExtension(patchName), .NameSuffix = nameSuffix};
    const std::optional<util::AnalyzedPath> parsed = util::ParsePath(command.PatchName);
    if (!parsed) {
        util::PrintFatalWarning(util::WARN_IMPORT_NAME, {command.PatchName});
        return;
    }
    command.PatchName = parsed->Text;
    command.Specs = ParseEntrySpecs(entrySpecs);
    util::Stream file = util::FNfopen(command.PatchName, platform::OpenMode::READ);
    if (!file.IsOpen()) {
        util::PrintFatalWarning(util::WARN_IMPORT_OPEN, {command.PatchName});
        return;
    }
    patchfile::PatchReader reader{.File = file, .Name = command.PatchName};
    std::optional<patchfile::PatchFileHeader> header = patchfile::ReadPatchFileHeader(reader);
    if (!header) {
        return;
    }
    if (HasAny(header->Flags, settings::PatchFlag::HISTORY) && !settings::IsHistoryBuild()) {
        util::PrintFatalWarning(util::WARN_HISTORY_IMPORTED);
        return;
    }
    command.Header = std::move(*header);
    command.Forms = reader.Forms;
    bool endSeen = false;
    if (!TakeEntries(command, reader, endSeen)) {
        return;
    }
    if (command.FileIndex && HasAny(command.Header.Flags2, settings::PatchFlag2::KEY_BLOCK)) {
        SetBits(settings::Process.PatchFlags2, settings::PatchFlag2::KEY_BLOCK);
        AppendScripts(Call.HeaderSubBlock.PreRegScript, command.Header.KeyBlock.PreRegScript);
        AppendScripts(Call.HeaderSubBlock.RegScript, command.Header.KeyBlock.RegScript);
    }
    if (!endSeen) {
        util::PrintFatalWarning(util::WARN_PATCH_CORRUPTED, {command.PatchName});
    }
    for (const EntrySpec& spec : command.Specs) {
        if (!spec.Matched) {
            util::PrintFatalWarning(util::WARN_NO_ENTRY_MATCHED, {command.PatchName, spec.Name});
        }
    }
}

FNString ImportedPatchName(const fileset::ActionEntry& action) {
    return LoadImportFileInfo(action.Import.ImportFileIndex).AnalyzedPatchFileName;
}

ImportedEntry ReadImportedEntry(const fileset::ActionEntry& action,
                                std::optional<ImportLogLines> log) {
    util::Require(action.EntryType == fileset::SlotType::ACTION_ENTRY &&
                      (action.Code == fileset::ActionCode::ACTION_IMPORT ||
                       action.Code == fileset::ActionCode::ACTION_HISTORY),
                  Module);
    ImportedEntry imported{.Info = LoadImportFileInfo(action.Import.ImportFileIndex)};
    const FNString& name = imported.Info.AnalyzedPatchFileName;
    imported.File = util::FNfopen(name, platform::OpenMode::READ);
    if (!imported.File.IsOpen() || !imported.File.Seek(action.Import.ImportEntryPos)) {
        util::PrintError(util::ERR_READ_IMPORT, {name});
    }
    if (log) {
        util::LogMessage(log->Importing, {name});
        util::LogMessage(log->Writing);
    }
    patchfile::PatchReader reader = ReaderOf(imported);
    std::optional<PatchEntryRecord> read =
        patchfile::ReadPatchFileEntry(reader, patchfile::EntryCommands::DROP);
    // A corrupt entry was reported by the reader; nothing may be written after it.
    util::CheckFatalWarnings();
    util::Require(read.has_value() && read->Type != EntryType::PATCH_END, Module);
    imported.Entry = std::move(*read);
    return imported;
}

patchfile::PatchReader ReaderOf(ImportedEntry& imported) {
    return {.File = imported.File,
            .Name = imported.Info.AnalyzedPatchFileName,
            .Forms = imported.Info.Forms};
}

void CopyImportBytes(ImportedEntry& imported, util::Stream& patch, u32 count) {
    std::array<u8, CopyPieceSize> piece;
    while (count > 0) {
        const std::size_t length = std::min<std::size_t>(count, piece.size());
        if (imported.File.Read({piece.data(), length}) != length) {
            util::PrintError(util::ERR_READ_IMPORT, {imported.Info.AnalyzedPatchFileName});
        }
        patchfile::WritePatchBytes(patch, {piece.data(), length});
        count -= static_cast<u32>(length);
    }
}

void TakeNameAndDirectory(PatchEntryRecord& entry, const fileset::ActionEntry& action,
                          const ImportFileInfo& info) {
    if (!info.NameSuffix.empty()) {
        SetBits(entry.EntryFlags, patchfile::EntryFlag::NAME);
        entry.EntryName += info.NameSuffix;
    }
    if (settings::DirectoryKindOf(entry.EntryFlags2) != settings::DirectoryKind::NONE) {
        entry.DirId = action.DirId;
        entry.DirIdLong = action.DirIdLong;
    }
}

EntrySizes WriteImportedPatch(const fileset::ActionEntry& action) {
    util::Stream& patch = patchfile::OpenPatchFile();
    ImportedEntry imported =
        ReadImportedEntry(action, ImportLogLines{util::LOG_IMPORTING_ENTRY, util::LOG_WRITING});
    PatchEntryRecord& entry = imported.Entry;
    TakeNameAndDirectory(entry, action, imported.Info);
    TakeActionSettings(entry, action);
    patchfile::WritePatchEntry(patch, entry);
    patchfile::CountPatchEntry(Call.Totals, entry);
    // A history entry of one name alone in a history build is copied with its version records.
    const u32 stored =
        entry.Type == EntryType::PATCH_HISTORY ? entry.HistoryLength : entry.Body.StoredLength;
    CopyImportBytes(imported, patch, stored);
    util::LogMessage(util::LOG_NEW_LINE);
    const EntrySizes sizes{
        .PatchSize = stored,
        .InputSize = static_cast<u32>(patchfile::SideSize(entry.Body, settings::NEW))};
    WriteDocImportRows(entry, sizes.PatchSize);
    return sizes;
}

}  // namespace kolvane::output
