// Entries of earlier patches become actions of this build, and are later copied as they are
// stored. The IMPORT statement claims an entry's files in the trees only where their checksums show
// that they are the very files that the entry was built from; the import call of a driven build
// lists them itself. Both carry the entry's settings over into its action here.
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

/// Whether every item of the entry names a file.
bool ItemNamesParse(const PatchEntryRecord& entry, bool sourceLongNames) {
    for (const settings::Side side : settings::BothSides) {
        for (const patchfile::FileItem& item : entry.Body.FileItems[side]) {
            const auto path = util::ParsePath(ImportedItemName(item, sourceLongNames));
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
                util::ParsePath(ImportedItemName(item, fileHasLongNames));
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
u16 SystemOfEntry(const PatchEntryRecord& entry, ImportSource& source) {
    const std::vector<settings::SystemDescription>& systems = source.Header.Systems;
    const u32 index = entry.SystemIndex;
    util::Require(index < systems.size(), Module);
    if (source.SystemsAdded.size() < systems.size()) {
        source.SystemsAdded.resize(systems.size(), settings::NoIndex);
    }
    if (source.SystemsAdded[index] == settings::NoIndex) {
        source.SystemsAdded[index] = settings::AddSystemRecord({.System = systems[index]});
        SetBits(Call.PatchFlags, settings::PatchFlag::SYSTEMS);
    }
    return source.SystemsAdded[index];
}

/// Whether the header's directory `index` names a folder.
bool DirectoryParses(const patchfile::PatchFileHeader& header, u32 index) {
    return index < header.DirectoryNames.size() &&
           util::ParsePath(header.DirectoryNames[index]).has_value();
}

bool EntryDirectoriesParse(const PatchEntryRecord& entry,
                           const patchfile::PatchFileHeader& header) {
    if (settings::DirectoryKindOf(entry.EntryFlags2) == settings::DirectoryKind::NONE) {
        return true;
    }
    return DirectoryParses(header, entry.DirId) &&
           (!Call.LongNamesInPatch || DirectoryParses(header, entry.DirIdLong));
}

/// The id in the target of the earlier patch's directory `index`; none after a fatal warning.
std::optional<u16> DirectoryOfEntry(const ImportSource& source, u32 index,
                                    settings::DirectoryKind kind, u16 systemIndex,
                                    const ImportTarget& target) {
    util::Require(index < source.Header.DirectoryNames.size(), Module);
    const FNString& name = source.Header.DirectoryNames[index];
    if (!target.Appended) {
        const std::optional<u16> id = settings::FindOrAddDirectory(name, kind, systemIndex);
        util::Require(id.has_value(), Module);
        return id;
    }
    for (std::size_t id = 0; id < target.Directories.size(); ++id) {
        if (util::EqualIgnoringCase(target.Directories[id], name)) {
            return static_cast<u16>(id);
        }
    }
    util::PrintFatalWarning(util::WARN_IMPORT_DIRECTORY, {name, target.PatchName});
    return std::nullopt;
}

void TakeEntrySystem(fileset::ActionEntry& action, const PatchEntryRecord& entry,
                     ImportSource& source, const ImportTarget& target) {
    if (!HasAny(entry.EntryFlags, patchfile::EntryFlag::SYSTEM)) {
        return;
    }
    if (target.Appended) {
        // The appended patch's systems cannot grow, so the entry names none.
        SetBits(action.ActionFlags, fileset::ActionFlag::SYSTEM);
        action.SystemIndex = settings::NoIndex;
    } else if (entry.SystemIndex != settings::NoIndex) {
        // An entry may name no system at all, as one brought into an appended patch does.
        action.SystemIndex = SystemOfEntry(entry, source);
        SetBits(action.ActionFlags, fileset::ActionFlag::SYSTEM);
    }
}

void TakeEntryDirectory(fileset::ActionEntry& action, const PatchEntryRecord& entry,
                        const ImportSource& source, const ImportTarget& target) {
    const settings::DirectoryKind kind = settings::DirectoryKindOf(entry.EntryFlags2);
    if (kind == settings::DirectoryKind::NONE) {
        return;
    }
    SetBits(Call.PatchFlags, settings::PatchFlag::DIRECTORIES);
    const u16 system = HasAny(action.ActionFlags, fileset::ActionFlag::SYSTEM) ? action.SystemIndex
                                                                               : settings::NoIndex;
    const std::optional<u16> id = DirectoryOfEntry(source, entry.DirId, kind, system, target);
    if (!id) {
        return;
    }
    action.DirId = *id;
    if (Call.LongNamesInPatch) {
        const std::optional<u16> idLong =
            DirectoryOfEntry(source, entry.DirIdLong, kind, system, target);
        if (!idLong) {
            return;
        }
        action.DirIdLong = *idLong;
    }
    SetBits(action.ActionFlags, fileset::ActionFlag::DIRECTORY);
    action.Import.DirIdKind = static_cast<u8>(kind);
}

struct ImportCommand {
    FNString NameSuffix;
    std::vector<EntrySpec> Specs;
    std::optional<u16> FileIndex;
};

u16 FileIndexOf(ImportCommand& command, const ImportSource& source) {
    if (!command.FileIndex) {
        command.FileIndex = FindImportFileInfo(source.Name);
        if (command.FileIndex) {
            util::Require(
                LoadImportFileInfo(*command.FileIndex).Forms.Version == source.Reader.Forms.Version,
                Module);
        } else {
            command.FileIndex = AddImportFileInfo({.Forms = source.Reader.Forms,
                                                   .AnalyzedPatchFileName = source.Name,
                                                   .NameSuffix = command.NameSuffix});
        }
    }
    return *command.FileIndex;
}

/// One action for one entry taken.
void MakeImportAction(ImportCommand& command, ImportSource& source, const PatchEntryRecord& entry) {
    const bool version = settings::IsHistoryBuild() && entry.Type != EntryType::PATCH_TEMP;
    if (!ImportedEntryFits(source, entry, !version)) {
        return;
    }
    const u16 fileIndex = FileIndexOf(command, source);
    const ImportTarget build;
    if (version) {
        // A version of its entry name: its files are those of the patch it comes from.
        const fileset::ActionPos position =
            fileset::NewActionEntry(fileset::ActionCode::ACTION_IMPORT, entry.EntryName, true);
        TakeImportedEntry(position, source, entry, fileIndex, build);
        fileset::RegisterActionName(position);
        return;
    }
    const bool longNames = source.Reader.Forms.LongNames;
    fileset::ClaimedFiles lists;
    fileset::ActionCode code = fileset::ActionCode::ACTION_IMPORT;
    if (entry.Type == EntryType::PATCH_TEMP) {
        for (const patchfile::FileItem& item : entry.Body.FileItems[settings::NEW]) {
            fileset::AppendFileListEntry(lists, settings::NEW,
                                         {.Name = ImportedItemName(item, longNames)});
        }
        code = fileset::ActionCode::ACTION_TEMP;
    } else {
        ClaimEntryFiles(entry, longNames, lists);
    }
    const fileset::ActionPos position = fileset::CreateAction(code, lists, entry.EntryName);
    TakeImportedEntry(position, source, entry, fileIndex, build);
}

void AppendScripts(settings::CompiledScript& to, const settings::CompiledScript& from) {
    to.Code.insert(to.Code.end(), from.Code.begin(), from.Code.end());
    to.ScriptLineCount += from.ScriptLineCount;
}

/// Reads the entries and makes the actions. False when the file proved corrupt on the way.
bool TakeEntries(ImportCommand& command, ImportSource& source) {
    while (const std::optional<PatchEntryRecord> entry = NextImportedEntry(source)) {
        if (IsSelected(*entry, command.Specs)) {
            MakeImportAction(command, source, *entry);
        }
        // The reader has given warning 21 when the data runs past the file.
        if (!patchfile::SkipEntryData(source.Reader, *entry)) {
            return false;
        }
    }
    return true;
}

/// The entry's system, attribute value and commands, as the importing action has them.
void TakeActionSettings(PatchEntryRecord& entry, const fileset::ActionEntry& action) {
    namespace Flag = patchfile::EntryFlag;
    if (HasAny(action.ActionFlags, fileset::ActionFlag::SYSTEM)) {
        SetBits(entry.EntryFlags, Flag::SYSTEM);
        entry.SystemIndex = action.SystemIndex;
    }
    // The value may be the default of the entry's own patch, which the record does not hold.
    if (HasAny(action.ActionFlags, fileset::ActionFlag::VALUE44)) {
        SetBits(entry.EntryFlags, Flag::VALUE44);
        entry.Value44 = action.Value44;
    }
    SetBits(entry.EntryFlags, Flag::COMMANDS,
            HasAny(action.ActionFlags, fileset::ActionFlag::COMMANDS));
    entry.Body.DoBefore = action.DoBefore;
    entry.Body.DoAfter = action.DoAfter;
    entry.Body.Value48 = action.Value48;
}

}  // namespace

bool OpenImportSource(ImportSource& source, bool historyAllowed) {
    source.File = util::FNfopen(source.Name, platform::OpenMode::READ);
    if (!source.File.IsOpen()) {
        util::PrintFatalWarning(util::WARN_IMPORT_OPEN, {source.Name});
        return false;
    }
    std::optional<patchfile::PatchFileHeader> header =
        patchfile::ReadPatchFileHeader(source.Reader);
    if (!header) {
        return false;
    }
    if (HasAny(header->Flags, settings::PatchFlag::HISTORY) && !historyAllowed) {
        util::PrintFatalWarning(util::WARN_HISTORY_IMPORTED);
        return false;
    }
    source.Header = std::move(*header);
    return true;
}

std::optional<PatchEntryRecord> NextImportedEntry(ImportSource& source) {
    std::optional<PatchEntryRecord> entry =
        patchfile::ReadPatchFileEntry(source.Reader, patchfile::EntryCommands::POOL);
    if (!entry) {
        return std::nullopt;
    }
    if (entry->Type == EntryType::PATCH_END) {
        source.EndSeen = true;
        return std::nullopt;
    }
    if (!HasAny(entry->EntryFlags, patchfile::EntryFlag::VALUE44) &&
        source.Header.DefaultValue44 != Call.DefaultValue44) {
        SetBits(entry->EntryFlags, patchfile::EntryFlag::VALUE44);
        entry->Value44 = source.Header.DefaultValue44;
    }
    return entry;
}

FNString ImportedItemName(const patchfile::FileItem& item, bool sourceLongNames) {
    if (Call.LongNamesInPatch && sourceLongNames && !item.LongName.empty()) {
        return item.LongName;
    }
    return util::OemToFN(item.Name);
}

bool ImportedEntryFits(const ImportSource& source, const PatchEntryRecord& entry, bool withFiles) {
    if (!EntryDirectoriesParse(entry, source.Header) ||
        (withFiles && !ItemNamesParse(entry, source.Reader.Forms.LongNames))) {
        util::PrintFatalWarning(util::WARN_PATCH_CORRUPTED, {source.Name});
        return false;
    }
    return true;
}

void TakeImportedEntry(fileset::ActionPos position, ImportSource& source,
                       const PatchEntryRecord& entry, u16 fileIndex, const ImportTarget& target) {
    fileset::ChangeAction(position, [&](fileset::ActionEntry& action) {
        action.Code = fileset::ActionCode::ACTION_IMPORT;
        action.Import.ImportFileIndex = fileIndex;
        action.Import.ImportEntryPos = entry.FilePosition;
        action.Import.ImportEntryType = static_cast<u8>(entry.Type);
        TakeEntrySystem(action, entry, source, target);
        TakeEntryDirectory(action, entry, source, target);
        if (HasAny(entry.EntryFlags, patchfile::EntryFlag::VALUE44)) {
            SetBits(action.ActionFlags, fileset::ActionFlag::VALUE44);
            action.Value44 = entry.Value44;
        }
        if (HasAny(entry.EntryFlags, patchfile::EntryFlag::COMMANDS)) {
            SetBits(action.ActionFlags, fileset::ActionFlag::COMMANDS);
            action.DoBefore = entry.Body.DoBefore;
            action.DoAfter = entry.Body.DoAfter;
        }
        action.Value48 = entry.Body.Value48;
    });
}

void ProcessImportCommand(const FNString& patchName, const FNString& nameSuffix,
                          fileset::Specs entrySpecs) {
    const FNString named = WithPatchExtension(patchName);
    const std::optional<util::AnalyzedPath> parsed = util::ParsePath(named);
    if (!parsed) {
        util::PrintFatalWarning(util::WARN_IMPORT_NAME, {named});
        return;
    }
    ImportCommand command{.NameSuffix = nameSuffix, .Specs = ParseEntrySpecs(entrySpecs)};
    ImportSource source(parsed->Text);
    if (!OpenImportSource(source, settings::IsHistoryBuild()) || !TakeEntries(command, source)) {
        return;
    }
    if (command.FileIndex && HasAny(source.Header.Flags2, settings::PatchFlag2::KEY_BLOCK)) {
        SetBits(settings::Process.PatchFlags2, settings::PatchFlag2::KEY_BLOCK);
        AppendScripts(Call.HeaderSubBlock.PreRegScript, source.Header.KeyBlock.PreRegScript);
        AppendScripts(Call.HeaderSubBlock.RegScript, source.Header.KeyBlock.RegScript);
    }
    if (!source.EndSeen) {
        util::PrintFatalWarning(util::WARN_PATCH_CORRUPTED, {source.Name});
    }
    for (const EntrySpec& spec : command.Specs) {
        if (!spec.Matched) {
            util::PrintFatalWarning(util::WARN_NO_ENTRY_MATCHED, {source.Name, spec.Name});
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

void DocumentImportedEntry(const fileset::ActionEntry& action) {
    if (!Call.MakeDocument) {
        return;
    }
    ImportedEntry imported = ReadImportedEntry(action);
    TakeNameAndDirectory(imported.Entry, action, imported.Info);
    WriteDocImportRows(imported.Entry, 0);
}

}  // namespace kolvane::output
