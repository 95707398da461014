#include "output/document.h"

#include "fileset/byte_handling.h"

#include "settings/open_resources.h"
#include "settings/options.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::output {
namespace {

using settings::Call;
using settings::Process;

constexpr std::string_view Module = "BUILD/OUT_KVD";
constexpr std::string_view NewLines = "\n\n\n";
constexpr std::string_view PasswordMask = "********";

/// The widths of a name cell, as the first line of a cell and as each line that continues it.
constexpr std::size_t CellWidth = 12;
constexpr std::size_t CutCellWidth = 9;
constexpr std::size_t ContinuedWidth = 10;
constexpr std::size_t CutContinuedWidth = 7;
constexpr std::string_view Cut = "...";
constexpr std::string_view Continued = "  ";

/// The documentation file of the running call.
struct DocumentState {
    util::Stream File;
    bool Started = false;
    bool RangeTableBegun = false;
    /// The entry-name cell of the action whose ranges are being listed. It begins the first row
    /// of each of the action's new files.
    std::string NameCell;
    bool RangeRowOfFileWritten = false;
};
DocumentState Document;

void CloseOnCleanUp() noexcept {
    Document.File.Close();
    Document = {};
}

void Write(std::string_view text) {
    if (!Document.File.Write(text)) {
        util::PrintError(util::ERR_DOCUMENT_FILE, {DocumentPath()});
    }
}

void WriteMessage(util::Message message, util::FormatArguments arguments = {}) {
    Write(util::MessageText(message, arguments));
}

std::string_view OnOff(bool on) {
    return on ? "ON" : "OFF";
}

std::string Narrow(FNStringView text) {
    return util::FNtoNarrow(text);
}

/// The pieces in which a long name fills the lines of its cell.
std::vector<std::string> CellPieces(std::string_view text) {
    if (text.size() <= CellWidth) {
        return {std::string(text)};
    }
    std::vector<std::string> pieces = {std::string(text.substr(0, CutCellWidth)) +
                                       std::string(Cut)};
    text.remove_prefix(CutCellWidth);
    while (!text.empty()) {
        if (text.size() > ContinuedWidth) {
            pieces.push_back(std::string(Continued) +
                             std::string(text.substr(0, CutContinuedWidth)) + std::string(Cut));
            text.remove_prefix(CutContinuedWidth);
        } else {
            pieces.push_back(std::string(Continued) + std::string(text));
            text = {};
        }
    }
    return pieces;
}

void OpenDocument() {
    if (Document.File.IsOpen()) {
        Document.File.SeekToEnd();
        return;
    }
    const FNString path = DocumentPath();
    const bool existed = util::FNaccess(path);
    Document.File = util::FNfopen(path, platform::OpenMode::CREATE, util::StreamKind::TEXT);
    if (!Document.File.IsOpen()) {
        util::PrintError(util::ERR_DOCUMENT_FILE, {path});
    }
    settings::MarkOpen(settings::OpenResource::OPEN_DOC_FILE, CloseOnCleanUp);
    // It describes a patch that a failed call does not leave.
    if (!existed) {
        settings::MarkCreated(path);
    }
}

std::string PatchFileCell() {
    std::string name = util::ToUpper(Narrow(util::FNnamePart(Call.PatchName)));
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) {
        name.resize(dot);
    }
    return name;
}

std::string UserLevelName() {
    constexpr std::string_view levels[] = {"NONE", "BACKUP", "BASIC", "ADVANCED"};
    return std::string(levels[(Call.PatchFlags & settings::PatchFlag::USER_LEVEL) >>
                              settings::PatchFlag::USER_LEVEL_SHIFT]);
}

void WriteTitle() {
    const platform::LocalTime now = platform::Now();
    WriteMessage(util::DOC_TITLE);
    WriteMessage(util::DOC_DATE,
                 {util::Format("%2.2d/%2.2d/%2.2d", {now.Month, now.Day, now.Year % 100})});
    WriteMessage(util::DOC_TIME,
                 {util::Format("%2.2d:%2.2d:%2.2d", {now.Hour, now.Minute, now.Second})});
    WriteMessage(util::DOC_PATCH_FILE,
                 {PatchFileCell(), Call.MakePatch ? "(Created)" : "(Not Created)"});
    Write(NewLines);
}

void WriteComments() {
    if (!HasAny(Call.PatchFlags, settings::PatchFlag::COMMENTS)) {
        return;
    }
    WriteMessage(util::DOC_COMMENTS);
    for (const FNString& comment : settings::Comments()) {
        Write(Narrow(comment) + "\n");
    }
    Write(NewLines);
}

void WriteSettings() {
    namespace B = settings::BehaviourBit;
    namespace P = settings::PatchFlag;
    const u16 behaviour = Call.DefaultBehaviour;
    const u16 flags = Call.PatchFlags;
    WriteMessage(util::DOC_SETTINGS);
    WriteMessage(util::DOC_BACKUP, {OnOff(HasAny(behaviour, B::BACKUP))});
    if (HasAny(flags, P::BACKUP_DIR)) {
        WriteMessage(util::DOC_BACKUP_DIRECTORY, {Process.BackupDir});
    }
    WriteMessage(util::DOC_IGNORE_MISSING, {OnOff(HasAny(behaviour, B::IGNORE_MISSING))});
    WriteMessage(util::DOC_ERROR_MESSAGES, {OnOff(HasAny(flags, P::MESSAGE))});
    WriteMessage(util::DOC_PATH_SEARCH, {OnOff(HasAny(behaviour, B::PATH_SEARCH))});
    WriteMessage(util::DOC_SUBDIR_SEARCH, {OnOff(HasAny(behaviour, B::SUBDIR_SEARCH))});
    WriteMessage(util::DOC_UNDO, {OnOff(HasAny(flags, P::UNDO))});
    WriteMessage(util::DOC_USER_LEVEL, {UserLevelName()});
    WriteMessage(util::DOC_DISPLAY_LEVEL, {HasAny(flags, P::VERBOSE) ? "VERBOSE" : "QUIET"});
    WriteMessage(util::DOC_PASSWORD_PROTECTION, {OnOff(HasAny(flags, P::PASSWORD))});
    // The password is never shown, only that there is one.
    if (HasAny(flags, P::PASSWORD)) {
        WriteMessage(util::DOC_PASSWORD, {PasswordMask});
    }
    WriteMessage(util::DOC_PATCH_FORMAT, {Call.PatchFormat});
    Write(NewLines);
}

void WriteRangeRowStart() {
    if (!Document.RangeTableBegun) {
        WriteMessage(util::DOC_RANGES_TITLE);
        WriteMessage(util::DOC_RANGES_COLUMNS);
        Document.RangeTableBegun = true;
    } else {
        WriteMessage(Document.RangeRowOfFileWritten ? util::DOC_RANGES_SAME_FILE
                                                    : util::DOC_RANGES_NEXT_FILE);
    }
    if (!Document.RangeRowOfFileWritten) {
        Write(Document.NameCell);
    } else {
        WriteMessage(util::DOC_RANGE_EMPTY_CELL);
    }
    Document.RangeRowOfFileWritten = true;
}

void WriteReadRow(const fileset::ByteHandling& range) {
    std::string input = Narrow(range.InputFile);
    std::vector<std::string> pieces;
    if (Call.LongNamesInPatch) {
        pieces = CellPieces(input);
    } else {
        pieces = {util::ToUpper(input)};
    }
    WriteMessage(util::DOC_RANGE_READ,
                 {range.Length, range.NewPosition, pieces[0], range.InputPosition});
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        WriteMessage(util::DOC_RANGE_READ_CONTINUED, {pieces[i]});
    }
}

void WriteByteHandlingRows(const settings::ListHeader& list) {
    for (const fileset::ByteHandling& range : fileset::RangesOf(list)) {
        WriteRangeRowStart();
        switch (range.Type) {
            case fileset::ByteHandlingType::BYTE_HANDLING_IGNORE:
                WriteMessage(util::DOC_RANGE_IGNORE, {range.Position, range.Length});
                break;
            case fileset::ByteHandlingType::BYTE_HANDLING_RETAIN:
                WriteMessage(util::DOC_RANGE_RETAIN,
                             {range.Position, range.Length, range.NewPosition});
                break;
            case fileset::ByteHandlingType::BYTE_HANDLING_READ:
                WriteReadRow(range);
                break;
            default:
                util::InternalError(Module);
        }
    }
}

void WriteRangeTable() {
    for (fileset::ActionPos position = fileset::ActionHead(); position != swapix::SXNone;) {
        const fileset::ActionEntry action = fileset::LoadAction(position);
        position = action.Next;
        Document.NameCell = util::MessageText(util::DOC_RANGE_NAME_CELL, {Narrow(action.Name)});
        for (const fileset::FileEntry& file : fileset::FilesOf(action, settings::NEW)) {
            Document.RangeRowOfFileWritten = false;
            WriteByteHandlingRows(file.ByteHandling.Ignore);
            WriteByteHandlingRows(file.ByteHandling.Read);
            WriteByteHandlingRows(file.ByteHandling.Retain);
        }
    }
    if (Document.RangeTableBegun) {
        WriteMessage(util::DOC_RANGES_END);
    }
}

/// The head: title, comments, settings and ranges, up to the heading of the entry table.
void WriteDocFileHead() {
    OpenDocument();
    Document.RangeTableBegun = false;
    Document.RangeRowOfFileWritten = false;
    WriteTitle();
    WriteComments();
    WriteSettings();
    WriteRangeTable();
    WriteMessage(util::DOC_ENTRIES_TITLE);
    WriteMessage(util::DOC_ENTRIES_COLUMNS);
    Document.File.Flush();
    Document.Started = true;
}

/// The head before the first row group of a call, and a separator before every later one.
void BeginRowGroup(bool historySeparator) {
    if (!Document.Started) {
        WriteDocFileHead();
    } else if (historySeparator) {
        WriteMessage(util::DOC_HISTORY_ROW, {""});
    } else {
        WriteMessage(util::DOC_ENTRY_SEPARATOR);
    }
}

std::string_view WordOf(DocAction word) {
    constexpr std::string_view words[] = {"ADD", "DELETE", "MODIFY", "RENAME", "TEMP", "HISTORY"};
    return words[static_cast<std::size_t>(word)];
}

/// One cell per file of a side, in the chain's order.
struct RowGroup {
    std::string Word;
    std::string EntryName;
    settings::PerSide<std::vector<std::string>> Files;
    std::optional<EntrySizes> Sizes;
};

void WriteRowEnd(bool withSizes, const RowGroup& group) {
    if (withSizes) {
        WriteMessage(util::DOC_ENTRY_SIZES, {group.Sizes->PatchSize, PercentReduced(*group.Sizes)});
    } else {
        WriteMessage(util::DOC_ENTRY_NO_SIZES);
    }
}

void WriteRows(const RowGroup& group) {
    const std::size_t pairs = std::max<std::size_t>(
        {group.Files[settings::OLD].size(), group.Files[settings::NEW].size(), 1});
    const bool sizes = group.Sizes.has_value() && Call.MakePatch;
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        const auto cell = [&](settings::Side side) {
            return pair < group.Files[side].size() ? group.Files[side][pair] : std::string();
        };
        std::array<std::vector<std::string>, 3> columns = {
            std::vector<std::string>{pair == 0 ? group.EntryName : std::string()},
            {cell(settings::OLD)},
            {cell(settings::NEW)}};
        if (Call.LongNamesInPatch) {
            for (auto& column : columns) {
                column = CellPieces(column[0]);
            }
        }
        const std::size_t lines =
            std::max({columns[0].size(), columns[1].size(), columns[2].size()});
        for (std::size_t line = 0; line < lines; ++line) {
            const bool first = pair == 0 && line == 0;
            const auto piece = [&](std::size_t column) {
                return line < columns[column].size() ? columns[column][line] : std::string();
            };
            WriteMessage(util::DOC_ENTRY_NAMES,
                         {first ? group.Word : std::string(), piece(0), piece(1), piece(2)});
            WriteRowEnd(first && sizes, group);
        }
    }
    Document.File.Flush();
}

std::string FileCell(const fileset::FileEntry& file) {
    if (file.Existing != swapix::SXNone) {
        return Narrow(fileset::ExistingName(file.Existing));
    }
    return util::ToUpper(Narrow(util::FNnamePart(file.SpecName)));
}

std::string ItemCell(const patchfile::FileItem& item) {
    if (Call.LongNamesInPatch && !item.LongName.empty()) {
        return Narrow(item.LongName);
    }
    return Narrow(util::OemToFN(item.Name));
}

std::string_view ImportedWord(const patchfile::PatchEntryRecord& entry) {
    namespace Pair = patchfile::PairFlag;
    switch (entry.Type) {
        case patchfile::EntryType::PATCH_ADD:
            return "ADD";
        case patchfile::EntryType::PATCH_DELETE:
            return "DELETE";
        case patchfile::EntryType::PATCH_MODIFY:
            return HasAny(entry.Body.ChangeFlags, Pair::NAME) &&
                           !HasAny(entry.Body.ChangeFlags, Pair::CONTENTS)
                       ? "RENAME"
                       : "MODIFY";
        case patchfile::EntryType::PATCH_HISTORY:
            return "HISTORY";
        case patchfile::EntryType::PATCH_TEMP:
            return "TEMP";
        default:
            util::InternalError(Module);
    }
}

}  // namespace

FNString DocumentPath() {
    FNString path = Call.PatchName;
    const std::size_t nameStart = path.size() - util::FNnamePart(path).size();
    const std::size_t dot = path.rfind(u'.');
    if (dot != FNString::npos && dot >= nameStart) {
        path.resize(dot);
    }
    return path + u".KVD";
}

void WriteDocEntryRow(const fileset::ActionEntry& action, DocAction word,
                      std::optional<EntrySizes> sizes) {
    if (!Call.MakeDocument) {
        return;
    }
    util::Require(action.EntryType == fileset::SlotType::ACTION_ENTRY, Module);
    BeginRowGroup(word == DocAction::TEMP && settings::IsHistoryBuild());
    RowGroup group{.Word = std::string(WordOf(word)),
                   .EntryName = Narrow(util::FNnamePart(action.Name)),
                   .Sizes = sizes};
    for (const settings::Side side : settings::BothSides) {
        for (const fileset::FileEntry& file : fileset::FilesOf(action, side)) {
            group.Files[side].push_back(FileCell(file));
        }
    }
    WriteRows(group);
}

void WriteDocImportRows(const patchfile::PatchEntryRecord& entry, u32 patchSize) {
    if (!Call.MakeDocument) {
        return;
    }
    BeginRowGroup(settings::IsHistoryBuild());
    const std::string word(ImportedWord(entry));
    if (entry.Type == patchfile::EntryType::PATCH_HISTORY) {
        WriteMessage(util::DOC_ENTRY_NAMES, {word, Narrow(entry.EntryName), "", ""});
        WriteMessage(util::DOC_ENTRY_NO_SIZES);
        Document.File.Flush();
        return;
    }
    const u64 inputSize = patchfile::SideSize(entry.Body, settings::NEW);
    RowGroup group{.Word = word,
                   .EntryName = Narrow(entry.EntryName),
                   .Sizes = EntrySizes{patchSize, static_cast<u32>(inputSize)}};
    for (const settings::Side side : settings::BothSides) {
        for (const patchfile::FileItem& item : entry.Body.FileItems[side]) {
            group.Files[side].push_back(ItemCell(item));
        }
    }
    WriteRows(group);
}

void WriteDocHistoryRow() {
    if (!Call.MakeDocument) {
        return;
    }
    BeginRowGroup(false);
    WriteMessage(util::DOC_HISTORY_ROW, {WordOf(DocAction::HISTORY)});
    Document.File.Flush();
}

void CloseDocFile() {
    if (!Call.MakeDocument) {
        return;
    }
    if (!Document.Started) {
        WriteDocFileHead();
        WriteMessage(util::DOC_ENTRY_NAMES, {"NONE", "", "", ""});
        WriteMessage(util::DOC_ENTRY_NO_SIZES);
    }
    WriteMessage(util::DOC_ENTRIES_END);
    const bool closed = Document.File.Close();
    const FNString path = DocumentPath();
    settings::MarkClosed(settings::OpenResource::OPEN_DOC_FILE);
    Document = {};
    if (!closed) {
        util::PrintError(util::ERR_DOCUMENT_FILE, {path});
    }
}

}  // namespace kolvane::output
