#include "output/walk.h"

#include "output/compare.h"
#include "output/document.h"
#include "output/file_entries.h"
#include "output/history.h"
#include "output/import.h"
#include "output/import_files.h"
#include "patchfile/patch_file.h"
#include "settings/options.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/path_search.h"
#include "util/progress.h"
#include "util/text.h"

namespace kolvane::output {
namespace {

using fileset::ActionCode;
using settings::Call;

constexpr std::string_view Module = "BUILD/WALKACT";

/// The shapes of action that the walk tells apart.
enum class WalkKind { ADD, COMPARE, DELETE, IGNORE, IMPORT, HISTORY, TEMP };

WalkKind KindOf(const fileset::ActionEntry& action) {
    const bool oldFiles = action.FileCount[settings::OLD] != 0;
    const bool newFiles = action.FileCount[settings::NEW] != 0;
    switch (action.Code) {
        case ActionCode::ACTION_COMPARE:
            if (oldFiles && newFiles) {
                return action.AddCheck ? WalkKind::ADD : WalkKind::COMPARE;
            }
            if (oldFiles) {
                return WalkKind::DELETE;
            }
            if (newFiles) {
                return WalkKind::ADD;
            }
            util::InternalError(Module);
        case ActionCode::ACTION_IGNORE:
            return WalkKind::IGNORE;
        case ActionCode::ACTION_IMPORT:
            return WalkKind::IMPORT;
        case ActionCode::ACTION_HISTORY:
            return WalkKind::HISTORY;
        case ActionCode::ACTION_TEMP:
            return WalkKind::TEMP;
    }
    util::InternalError(Module);
}

/// The entries of an imported patch are copied only during the walk, so that patch must not be
/// the one that the walk replaces.
void RefuseToReplaceImportedPatch(const FNString& patch) {
    const std::optional<FNString> full = util::FNfullpath(patch);
    if (!full) {
        return;
    }
    for (u16 index = 0; index < ImportFileInfoCount(); ++index) {
        const std::optional<FNString> imported =
            util::FNfullpath(LoadImportFileInfo(index).AnalyzedPatchFileName);
        if (imported && util::EqualIgnoringCase(*full, *imported)) {
            util::PrintError(util::ERR_OPEN_PATCH, {patch});
        }
    }
}

/// A stale output of the same name goes first, unless every build gets a name of its own.
void RemoveStaleOutputs() {
    if (Call.UniqueOutputName) {
        return;
    }
    if (Call.MakePatch) {
        const FNString patch = patchfile::PatchPath();
        RefuseToReplaceImportedPatch(patch);
        if (util::IsExistingFile(patch)) {
            util::FNremove(patch);
        }
    }
    if (Call.MakeDocument) {
        const FNString document = DocumentPath();
        if (util::IsExistingFile(document)) {
            util::FNremove(document);
        }
    }
}

/// What a verbose walk tells the host before an action is written. An add over existing files is
/// announced by its files, as a comparison.
void ReportAction(const fileset::ActionEntry& action, WalkKind kind) {
    if (kind == WalkKind::ADD && action.FileCount[settings::OLD] != 0) {
        kind = WalkKind::COMPARE;
    }
    struct Words {
        util::Message Status;
        util::Message Logged;
    };
    Words words{};
    switch (kind) {
        case WalkKind::ADD:
            words = {util::STATUS_ADD, util::LOG_PROCESSING_ADD};
            break;
        case WalkKind::COMPARE:
            words = {util::STATUS_COMPARE, util::LOG_COMPARING};
            break;
        case WalkKind::DELETE:
            words = {util::STATUS_DELETE, util::LOG_PROCESSING_DELETE};
            break;
        case WalkKind::IMPORT:
            words = {util::STATUS_IMPORT, util::LOG_PROCESSING_IMPORT};
            break;
        case WalkKind::TEMP:
            words = {util::STATUS_TEMP_FILE, util::LOG_PROCESSING_TEMP_FILE};
            break;
        default:
            return;
    }
    util::ReportStatus(util::DispatcherCode::ACTION_WORD,
                       platform::ToWide(util::LoadMessage(words.Status), CodePage::ANSI));
    util::LogMessage(words.Logged);
    util::ReportStatus(util::DispatcherCode::ENTRY_NAME, FNString(action.Name));
    AnnounceEntry(action, action.Code == ActionCode::ACTION_COMPARE);
}

void ReportStatusOf(const fileset::ActionEntry& action, WalkKind kind) {
    if (util::IsVerbose() && kind != WalkKind::IGNORE) {
        ReportAction(action, kind);
    }
    if (kind == WalkKind::IMPORT) {
        util::ReportStatus(util::DispatcherCode::IMPORT_FILE, ImportedPatchName(action));
    }
    util::ReportStatus(util::DispatcherCode::ANNOUNCED, FNString());
}

void WriteDelete(const fileset::ActionEntry& action) {
    if (Call.MakePatch) {
        util::LogMessage(util::LOG_CREATING_DELETE);
        util::LogMessage(util::LOG_WRITING);
        WriteDeletePatch(action);
        util::LogMessage(util::LOG_NEW_LINE);
    }
    WriteDocEntryRow(action, DocAction::DELETE, std::nullopt);
}

void WriteAdd(const fileset::ActionEntry& action) {
    if (!Call.MakePatch) {
        return;
    }
    // Nothing at all is written for a file that is already there as it should be.
    if (const std::optional<EntrySizes> sizes = WriteAddPatch(action)) {
        LogPatchSize(*sizes);
        WriteDocEntryRow(action, DocAction::ADD, sizes);
    }
}

void WriteTemp(const fileset::ActionEntry& action) {
    std::optional<EntrySizes> sizes;
    if (Call.MakePatch) {
        sizes = WriteTempFileEntry(action);
        LogPatchSize(*sizes);
    }
    WriteDocEntryRow(action, DocAction::TEMP, sizes);
}

void WriteAction(const fileset::ActionEntry& action, WalkKind kind) {
    switch (kind) {
        case WalkKind::COMPARE: {
            const EntrySizes sizes = FileCompare(action);
            if (Call.MakePatch) {
                LogPatchSize(sizes);
            }
            return;
        }
        case WalkKind::DELETE:
            WriteDelete(action);
            return;
        case WalkKind::ADD:
            WriteAdd(action);
            return;
        case WalkKind::IGNORE:
            return;
        case WalkKind::IMPORT:
            if (Call.MakePatch) {
                WriteImportedPatch(action);
            } else {
                DocumentImportedEntry(action);
            }
            return;
        case WalkKind::TEMP:
            WriteTemp(action);
            return;
        case WalkKind::HISTORY:
            util::InternalError(Module);
    }
}

void WalkAction(fileset::ActionPos position) {
    const fileset::ActionEntry action = fileset::LoadAction(position);
    util::Require(action.EntryType == fileset::SlotType::ACTION_ENTRY, Module);
    const WalkKind kind = KindOf(action);
    if (settings::IsHistoryBuild() && kind != WalkKind::IMPORT && kind != WalkKind::HISTORY &&
        kind != WalkKind::TEMP) {
        return;
    }
    if (kind == WalkKind::HISTORY) {
        WalkHistory(position);
        return;
    }
    ReportStatusOf(action, kind);
    util::Progress.TwoPassProgress = false;
    WriteAction(fileset::LoadAction(position), kind);
}

/// The path by which the host knows a file of the action.
FNString ShownPath(const fileset::FileEntry& file) {
    if (file.Existing == swapix::SXNone) {
        return file.SpecName;
    }
    return util::MakeRelativeToCwd(fileset::ExistingFullPathLong(file.Existing));
}

}  // namespace

void AnnounceEntry(const fileset::ActionEntry& action, bool toHost) {
    util::LogText(util::Format("  Entry Name: %s\n\n", {FNStringView(action.Name)}));
    if (action.Code != ActionCode::ACTION_COMPARE) {
        return;
    }
    for (const settings::Side side : settings::BothSides) {
        const std::vector<fileset::FileEntry> files = fileset::FilesOf(action, side);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const FNString path = ShownPath(files[i]);
            if (toHost) {
                util::ReportStatus(side == settings::OLD ? util::DispatcherCode::OLD_FILE
                                                         : util::DispatcherCode::NEW_FILE,
                                   path);
            }
            if (i == 0) {
                util::LogText(
                    util::Format("  %s %s : %s\n", {side == settings::OLD ? "Old" : "New",
                                                    files.size() > 1 ? "Files" : "File ", path}));
            } else {
                util::LogText(util::Format("              %s\n", {path}));
            }
        }
    }
}

void WalkActions() {
    RemoveStaleOutputs();
    if (Call.PatchFormat != settings::Level::LATEST) {
        util::LogMessage(util::LOG_PATCH_FORMAT, {Call.PatchFormat});
    }
    for (fileset::ActionPos position = fileset::ActionHead(); position != swapix::SXNone;) {
        const fileset::ActionPos next = fileset::LoadAction(position).Next;
        WalkAction(position);
        position = next;
    }
    CloseDocFile();
    if (Call.MakePatch && patchfile::IsPatchFileOpen()) {
        patchfile::ClosePatchFile();
    }
}

}  // namespace kolvane::output
