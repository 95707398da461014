#include "api/driven.h"

#include <vector>

#include "fileset/actions.h"
#include "fileset/existing.h"
#include "fileset/statements.h"
#include "output/compare.h"
#include "output/file_entries.h"
#include "output/import.h"
#include "output/import_files.h"
#include "output/walk.h"
#include "patchfile/patch_file.h"
#include "patchfile/reader.h"
#include "settings/directory_list.h"
#include "settings/open_resources.h"
#include "settings/options.h"
#include "settings/string_pool.h"
#include "settings/systems.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/path_search.h"
#include "util/progress.h"
#include "util/text.h"

namespace kolvane::api {
namespace {

using settings::Block;
using settings::Call;
using settings::Process;
using settings::Side;

constexpr std::string_view Module = "BUILD/DLLMAIN";

// The option bits of KolvaneBuildCompareFiles.
constexpr u32 SpeedMask = KOLVANE_OPTION_SPEED_MASK;
constexpr u32 TypeMask = KOLVANE_OPTION_TYPE_MASK;
constexpr int TypeShift = 4;
constexpr u32 KeepPathOption = KOLVANE_OPTION_KEEP_PATH;
constexpr u32 SqueezeOption = KOLVANE_OPTION_SQUEEZE;
constexpr u32 AllowBindOption = KOLVANE_OPTION_ALLOW_BIND;
constexpr u32 KeepPriorityOption = KOLVANE_OPTION_KEEP_PRIORITY;
constexpr u32 AddOnChangeOption = KOLVANE_OPTION_ADD_ON_CHANGE;

// What the host's flags and platform words hold for the header.
constexpr u32 UnicodeFlag = KOLVANE_HEADER_UNICODE;
constexpr u32 LongNamesPlatform = KOLVANE_PLATFORM_LONG_NAMES;
constexpr int FlagWordBits = 16;
constexpr u32 LowPlatformBits = settings::ExtFlag::PLATFORM;
constexpr int HighPlatformShift = 3;
constexpr u32 HighPlatformBits = 0xFFFF;

/// A search finds hidden and system files too.
constexpr u32 AnyFile = FileAttribute::HIDDEN | FileAttribute::SYSTEM;
constexpr u16 NoneGiven = 0xFFFF;
constexpr FNStringView TempFileSearch = u"C|P|EPATH";

void AddSystemsOfHost(const SystemList* systems) {
    if (systems == nullptr || systems->Count == 0) {
        return;
    }
    SetBits(Call.PatchFlags, settings::PatchFlag::SYSTEMS);
    for (u32 i = 0; i < systems->Count; ++i) {
        settings::SystemRecord record{.SystemFlags = settings::SystemFlag::USED};
        record.System.Tag = systems->Tags[i];
        record.System.Name = systems->Names[i];
        record.System.Base = static_cast<u16>(systems->Values[i]);
        settings::AddSystemRecord(record);
    }
}

void AddDirectory(FNStringView name) {
    settings::FindOrAddDirectory(name, settings::DirectoryKind::ADD_WITH_FILE, settings::NoIndex);
}

/// The header's settings become the options of this call, so that the entry fits the file.
void LoadHeaderSettings(const patchfile::PatchFileHeader& header) {
    Call.PatchFlags = header.Flags;
    Process.PatchFlags2 = header.Flags2;
    Call.DefaultBehaviour = header.Behaviour;
    Process.DefaultBehaviour2 = header.Behaviour2;
    Call.ExtFlags = header.ExtFlags;
    Call.Totals = header.Totals;
    Call.DefaultValue44 = header.DefaultValue44;
    if (HasAny(header.Flags, settings::PatchFlag::SYSTEMS)) {
        for (const settings::SystemDescription& system : header.Systems) {
            settings::AddSystemRecord(
                {.SystemFlags = settings::SystemFlag::USED,
                 .System = {.Tag = system.Tag, .Name = system.Name, .Base = system.Base}});
        }
    }
    if (HasAny(header.Flags, settings::PatchFlag::DIRECTORIES)) {
        for (const FNString& name : header.DirectoryNames) {
            AddDirectory(name);
        }
    }
}

/// Reopens the patch of an appending call, positioned at its end without the end marker, and
/// gives its header.
patchfile::PatchFileHeader OpenForAppending(const FNCHAR* patchName) {
    Call.PatchName = patchName;
    if (!util::IsExistingFile(patchfile::PatchPath())) {
        util::PrintError(util::ERR_OPEN_PATCH, {FNStringView(patchName)});
    }
    patchfile::PatchFileHeader header = patchfile::OpenPatchForAppending();
    const bool packed = Call.PackedStrings;
    const bool longNames = Call.LongNamesInPatch;
    LoadHeaderSettings(header);
    Call.PackedStrings = packed;
    Call.LongNamesInPatch = longNames;
    return header;
}

/// A side without files of its own still has a root: the current folder.
fileset::ExistingPos AddCurrentFolderRoot(Side side, u16 systemIndex) {
    const std::optional<FNString> folder = util::FNgetcwd();
    const std::optional<FNString> shortFolder = folder ? util::FNshortpath(*folder) : std::nullopt;
    if (!shortFolder) {
        util::PrintError(util::ERR_WALK_DIRECTORY, {FNStringView(u".")});
    }
    return fileset::AddExistingRoot(util::JoinPath(*shortFolder, u""), side, systemIndex);
}

/// Each named file gets a root of its own: the folder that holds it.
void ClaimHostFiles(Side side, u32 count, const FNCHAR* const* names, bool keepPath,
                    fileset::ClaimedFiles& files) {
    if (count == 0) {
        AddCurrentFolderRoot(side, Call.SystemIndex);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const FNString name = names[i];
        const std::optional<FNString> shortPath = util::FNshortpath(name);
        util::FindState search;
        const bool found = shortPath && util::FNfindfirst(name, AnyFile, search);
        util::FNfindclose(search);
        if (!found) {
            util::PrintError(util::ERR_OPEN_ORIGINAL, {name});
        }
        const fileset::ExistingPos root = fileset::AddExistingRoot(
            util::JoinPath(util::FNdirPart(*shortPath), u""), side, Call.SystemIndex);
        const util::FoundFileRecord record =
            util::FindDataToDirRecord(search.Data, settings::CurrentListingOptions());
        const fileset::ExistingPos entry = fileset::AddExistingEntry(record, root, side, keepPath);
        fileset::AppendFileListEntry(files, side, {.Existing = entry, .Name = name});
    }
}

void SetBlockOptions(const CompareArguments& arguments) {
    Block = {};
    Block.InsideFileBlock = true;
    Block.GroupMode = true;
    const bool wideEntry = Call.ApiFormat == settings::InterfaceFormat::WIDE_ENTRY;
    if (arguments.BehaviourMask != 0 || wideEntry) {
        Block.EntryBehaviour = {.Given = true,
                                .Mask = static_cast<u16>(arguments.BehaviourMask),
                                .Values = arguments.BehaviourValues};
    }
    if (arguments.EntryName != nullptr) {
        Block.EntryName = FNString(arguments.EntryName);
    }
    if (arguments.DirectoryId != KOLVANE_NONE) {
        // The id needs its kind in the behaviour word, whatever mask the host gave.
        Block.DirIdGiven = true;
        Block.DirId = static_cast<u16>(arguments.DirectoryId);
        Block.DirIdLong = Block.DirId;
        Block.DirIdKind = settings::DirectoryKind::ADD_TO_DIR;
        Block.EntryBehaviour.Set(
            settings::BehaviourBit::DIRECTORY_KIND,
            settings::WithDirectoryKind(0, settings::DirectoryKind::ADD_TO_DIR));
        SetBits(Call.PatchFlags, settings::PatchFlag::DIRECTORIES);
    }
    Block.Value44 = arguments.Attributes;
    if (arguments.RunBefore != nullptr) {
        Block.DoBefore = settings::AddPoolString(arguments.RunBefore);
    }
    if (arguments.RunAfter != nullptr) {
        Block.DoAfter = settings::AddPoolString(arguments.RunAfter);
    }
    const u32 options = arguments.Options;
    Block.IndexStepBlock = static_cast<u16>(options & SpeedMask);
    const u32 type = (options & TypeMask) >> TypeShift;
    Block.CompareModeBlock = type <= static_cast<u32>(settings::CompareType::BY_EXTENSION)
                                 ? static_cast<settings::CompareType>(type)
                                 : settings::CompareType::BY_EXTENSION;
    Call.CorrectionWidth = HasAny(options, SqueezeOption);
    Block.PeBindBlock = HasAny(options, AllowBindOption);
    Call.NoThreadPriority = HasAny(options, KeepPriorityOption);
    Block.AddCheckBlock = HasAny(options, AddOnChangeOption);
    Call.SystemIndex = arguments.SystemIndex == KOLVANE_NONE
                           ? settings::NoIndex
                           : static_cast<u16>(arguments.SystemIndex);
}

/// What the debug log learns of the entry about to be written.
void LogEntry(const fileset::ActionEntry& action, util::Message processing) {
    util::LogMessage(util::LOG_BUILDING_PATCH, {Call.PatchName});
    util::LogMessage(processing);
    output::AnnounceEntry(action, false);
}

void WriteComparison(const fileset::ActionEntry& action) {
    const bool oldFiles = action.FileCount[settings::OLD] != 0;
    const bool newFiles = action.FileCount[settings::NEW] != 0;
    util::Require(oldFiles || newFiles, Module);
    LogEntry(action, !oldFiles   ? util::LOG_PROCESSING_ADD
                     : !newFiles ? util::LOG_PROCESSING_DELETE
                                 : util::LOG_COMPARING);
    util::Progress.TwoPassProgress = false;
    if (!oldFiles) {
        if (Call.MakePatch) {
            util::LogMessage(util::LOG_CREATING_ADD);
            util::LogMessage(util::LOG_WRITING);
            if (const std::optional<output::EntrySizes> sizes = output::WriteAddPatch(action)) {
                output::LogPatchSize(*sizes);
            }
        }
    } else if (!newFiles) {
        if (Call.MakePatch) {
            util::LogMessage(util::LOG_CREATING_DELETE);
            util::LogMessage(util::LOG_WRITING);
            output::WriteDeletePatch(action);
            util::LogMessage(util::LOG_NEW_LINE);
        }
    } else {
        const output::EntrySizes sizes = output::FileCompare(action);
        if (Call.MakePatch) {
            output::LogPatchSize(sizes);
        }
    }
}

bool IsSelected(const patchfile::PatchEntryRecord& entry, const ImportSpec& spec, u32 index,
                bool sourceLongNames) {
    switch (spec.Mode) {
        case KOLVANE_IMPORT_BY_ENTRY_NAME:
            return util::EqualIgnoringCase(entry.EntryName, FNStringView(spec.Select.Name));
        case KOLVANE_IMPORT_BY_FILE_NAME:
            for (const Side side : settings::BothSides) {
                for (const patchfile::FileItem& item : entry.Body.FileItems[side]) {
                    if (util::EqualIgnoringCase(output::ImportedItemName(item, sourceLongNames),
                                                FNStringView(spec.Select.Name))) {
                        return true;
                    }
                }
            }
            return false;
        case KOLVANE_IMPORT_BY_INDEX:
            return index == spec.Select.Index;
        default:
            util::InternalError(Module);
    }
}

/// Reads entries until `spec` selects one. None, after a fatal warning, when none does or the file
/// proves corrupt on the way.
std::optional<patchfile::PatchEntryRecord> FindSelectedEntry(output::ImportSource& source,
                                                             const ImportSpec& spec) {
    for (u32 index = 0;; ++index) {
        std::optional<patchfile::PatchEntryRecord> entry = output::NextImportedEntry(source);
        if (!entry) {
            if (source.EndSeen) {
                util::PrintFatalWarning(util::WARN_NO_ENTRY_MATCHED, {source.Name, FNStringView()});
            }
            return std::nullopt;
        }
        if (IsSelected(*entry, spec, index, source.Reader.Forms.LongNames)) {
            return entry;
        }
        // The reader has given warning 21 when the data runs past the file.
        if (!patchfile::SkipEntryData(source.Reader, *entry)) {
            return std::nullopt;
        }
    }
}

/// The files of the entry stand in the trees as if they had been found in the current folder.
void ListEntryFiles(const patchfile::PatchEntryRecord& entry, bool sourceLongNames,
                    fileset::ClaimedFiles& files) {
    for (const Side side : settings::BothSides) {
        const fileset::ExistingPos root = AddCurrentFolderRoot(side, settings::NoIndex);
        for (const patchfile::FileItem& item : entry.Body.FileItems[side]) {
            util::FoundFileRecord record{.Attributes = static_cast<u8>(item.Attributes),
                                         .Size = item.Size,
                                         .Written = item.Written};
            item.Name.copy(record.Name, std::min(item.Name.size(), sizeof(record.Name) - 1));
            if (Call.LongNamesInPatch) {
                record.Created = item.Created;
                record.Accessed = item.Accessed;
                util::CopyName(record.LongName, item.LongName);
            }
            const fileset::ExistingPos existing =
                fileset::AddExistingEntry(record, root, side, false);
            fileset::AppendFileListEntry(
                files, side,
                {.Existing = existing, .Name = output::ImportedItemName(item, sourceLongNames)});
        }
    }
}

/// Finds the entry and makes its action; none, after a fatal warning, when that fails.
std::optional<fileset::ActionPos> PrepareImport(const ImportSpec& spec,
                                                const output::ImportTarget& target) {
    output::ImportSource source(spec.PatchFileName);
    if (!output::OpenImportSource(source, false)) {
        return std::nullopt;
    }
    const std::optional<patchfile::PatchEntryRecord> entry = FindSelectedEntry(source, spec);
    if (!entry || !output::ImportedEntryFits(source, *entry, true)) {
        return std::nullopt;
    }
    const patchfile::ImportForms& forms = source.Reader.Forms;
    const u16 fileIndex =
        output::AddImportFileInfo({.Forms = forms, .AnalyzedPatchFileName = source.Name});
    fileset::ClaimedFiles files;
    fileset::ActionCode code = fileset::ActionCode::ACTION_TEMP;
    if (entry->Type != patchfile::EntryType::PATCH_TEMP) {
        ListEntryFiles(*entry, forms.LongNames, files);
        code = fileset::ActionCode::ACTION_IMPORT;
    }
    const fileset::ActionPos position = fileset::CreateAction(code, files, entry->EntryName);
    output::TakeImportedEntry(position, source, *entry, fileIndex, target);
    return position;
}

}  // namespace

void WriteHeader(const HeaderArguments& arguments) {
    Call.MakeDocument = false;
    Call.PatchFlags = static_cast<u16>(arguments.Flags | settings::PatchFlag::EXT_FLAGS);
    Process.PatchFlags2 =
        static_cast<u16>((arguments.Flags >> FlagWordBits) | settings::PatchFlag2::ENTRY_COUNT);
    Call.PackedStrings = HasAny(arguments.Flags, UnicodeFlag);
    Call.DefaultBehaviour = arguments.Behaviour;
    Call.ExtFlags =
        (arguments.Platform & LowPlatformBits) |
        (((arguments.Platform >> HighPlatformShift) & HighPlatformBits) << FlagWordBits);
    if (HasAny(arguments.Platform, LongNamesPlatform)) {
        Call.LongNamesInPatch = true;
    }
    Call.DefaultValue44 = 0;
    Call.Totals = {};
    AddSystemsOfHost(arguments.Systems);
    if (arguments.BackupDirectory != nullptr) {
        SetBits(Call.PatchFlags, settings::PatchFlag::BACKUP_DIR);
        Process.BackupDir = arguments.BackupDirectory;
    }
    if (arguments.Directories != nullptr && arguments.Directories->Count != 0) {
        SetBits(Call.PatchFlags, settings::PatchFlag::DIRECTORIES);
        for (u32 i = 0; i < arguments.Directories->Count; ++i) {
            AddDirectory(arguments.Directories->Names[i]);
        }
    }
    if (arguments.Comments != nullptr && arguments.Comments[0] != nullptr) {
        for (const FNCHAR* const* comment = arguments.Comments; *comment != nullptr; ++comment) {
            settings::AddComment(*comment);
        }
    }
    if (arguments.Password != nullptr) {
        SetBits(Call.PatchFlags, settings::PatchFlag::PASSWORD);
        Call.Password = util::OemToFN(arguments.Password);
    }
    Call.PatchName = arguments.PatchName;
    util::LogMessage(util::LOG_BUILDING_PATCH, {Call.PatchName});
    patchfile::OpenPatchFile();
    patchfile::ClosePatchFile();
}

void CompareFiles(const CompareArguments& arguments) {
    Call.MakeDocument = false;
    if (Call.ApiFormat == settings::InterfaceFormat::PATCH) {
        OpenForAppending(arguments.PatchName);
    } else {
        Call.PatchName = arguments.PatchName;
        if (Call.ApiFormat == settings::InterfaceFormat::WIDE_ENTRY) {
            SetBits(Process.PatchFlags2, settings::PatchFlag2::PACKED_STRINGS);
            SetBits(Call.ExtFlags, settings::ExtFlag::LONG_NAMES);
            Call.LongNamesInPatch = true;
            Call.PackedStrings = true;
        }
        patchfile::OpenPatchFile();
    }
    SetBlockOptions(arguments);
    const bool keepPath = HasAny(arguments.Options, KeepPathOption);
    fileset::ClaimedFiles files;
    const FileLists& lists = *arguments.Files;
    ClaimHostFiles(settings::OLD, lists.OldCount, lists.OldNames, keepPath, files);
    ClaimHostFiles(settings::NEW, lists.NewCount, lists.NewNames, keepPath, files);
    const fileset::ActionPos position =
        fileset::CreateAction(fileset::ActionCode::ACTION_COMPARE, files);
    util::CheckFatalWarnings();
    WriteComparison(fileset::LoadAction(position));
    patchfile::ClosePatchFile();
}

void AddTempFile(const FNCHAR* patchName, const FNCHAR* fileName) {
    Call.MakeDocument = false;
    OpenForAppending(patchName);
    Block = {};
    for (const Side side : settings::BothSides) {
        AddCurrentFolderRoot(side, settings::NoIndex);
    }
    const std::optional<fileset::ActionPos> position = fileset::CreateTempFileAction(fileName);
    util::CheckFatalWarnings();
    util::Require(position.has_value(), Module);
    const fileset::ActionEntry action = fileset::LoadAction(*position);
    util::LogMessage(util::LOG_BUILDING_PATCH, {Call.PatchName});
    util::LogMessage(util::LOG_PROCESSING_TEMP_FILE);
    output::AnnounceEntry(action, false);
    util::Progress.TwoPassProgress = false;
    if (Call.MakePatch) {
        output::LogPatchSize(output::WriteTempFileEntry(action));
    }
    patchfile::ClosePatchFile();
}

void ImportPatch(const FNCHAR* patchName, const ImportSpec& spec) {
    Call.MakeDocument = false;
    const patchfile::PatchFileHeader header = OpenForAppending(patchName);
    Block = {};
    const output::ImportTarget target{
        .Appended = true, .Directories = header.DirectoryNames, .PatchName = patchName};
    const std::optional<fileset::ActionPos> position = PrepareImport(spec, target);
    // Whatever went wrong was a fatal warning: the patch is closed as it was, and the call fails.
    util::CheckFatalWarnings();
    util::Require(position.has_value(), Module);
    const fileset::ActionEntry action = fileset::LoadAction(*position);
    util::LogMessage(util::LOG_BUILDING_PATCH, {Call.PatchName});
    util::LogMessage(util::LOG_PROCESSING_IMPORT);
    output::AnnounceEntry(action, false);
    util::Progress.TwoPassProgress = false;
    output::WriteImportedPatch(action);
    patchfile::ClosePatchFile();
}

}  // namespace kolvane::api
