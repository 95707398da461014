#include "language/command_file.h"

#include <memory>

#include "fileset/actions.h"
#include "fileset/scan.h"
#include "fileset/statements.h"
#include "language/command_records.h"
#include "language/entry_settings.h"
#include "language/parser.h"
#include "language/registry_script.h"
#include "output/history.h"
#include "output/import.h"
#include "output/walk.h"
#include "settings/options.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path_search.h"

namespace kolvane::language {
namespace {

using settings::Block;
using settings::Call;

constexpr std::string_view Module = "BUILD/PARSE_IN";
constexpr FNStringView CommandFileSearch = u"C|EDEZ";
constexpr FNStringView ErrorFileName = u"KOLVMAKE.ERR";

/// What the replay keeps while it walks the CommandStream.
struct Replay {
    CommandCursor Cursor;
    /// The files that the open GROUP block gathers for its one action.
    std::unique_ptr<fileset::ClaimedFiles> Group;
};

// ---- The error file ----

void RemoveStaleErrorFile() {
    const FNString name(ErrorFileName);
    if (util::HostFileSystem.Attrib != nullptr) {
        AttribInfo info{.Mask = KOLVANE_ASK_ATTRIBUTES};
        if (util::HostFileSystem.Attrib(name.c_str(), &info) == 0) {
            if (!HasAny(info.Attributes, FileAttribute::IS_DIR)) {
                util::FNremove(name);
            }
            return;
        }
    }
    const auto status = util::FNstat(name);
    if (util::FNaccess(name) && status && !status->IsDirectory) {
        util::FNremove(name);
    }
}

/// LOGBLDERRS keeps an error file open, which may outlive the call; without it an old one goes.
void SetUpErrorFile() {
    if (Call.KeepErrorFile) {
        if (!util::ErrorFile.IsOpen()) {
            util::ErrorFile = util::FNfopen(FNString(ErrorFileName), platform::OpenMode::CREATE,
                                            util::StreamKind::TEXT);
            if (!util::ErrorFile.IsOpen()) {
                util::PrintError(util::ERR_OPEN_ERROR_FILE);
            }
        }
        return;
    }
    util::ErrorFile.Close();
    util::ErrorFile = {};
    RemoveStaleErrorFile();
}

/// An error file that received nothing in this call is not kept.
void DropUnusedErrorFile() {
    if (util::ErrorFile.IsOpen() && !util::Messages.ErrorFileWritten) {
        util::ErrorFile.Close();
        util::ErrorFile = {};
        util::FNremove(FNString(ErrorFileName));
    }
}

// ---- The parse ----

/// A side without any directory item compares the current folder, as long as NEWDIR gave none.
void AddDefaultDirectories() {
    if (Commands.DirSpecStreams[settings::NEW].RecordCount != 0) {
        return;
    }
    for (const settings::Side side : settings::BothSides) {
        if (Commands.DirSpecStreams[side].RecordCount == 0) {
            fileset::AppendDirSpecItem(Commands.DirSpecStreams[side], {.Name = u"."});
        }
    }
}

void CompileRegistryScripts() {
    if (!Parsed.RegScriptName.empty()) {
        Call.HeaderSubBlock.RegScript = LoadRegistryScript(Parsed.RegScriptName);
    }
    if (!Parsed.PreRegScriptName.empty()) {
        Call.HeaderSubBlock.PreRegScript = LoadRegistryScript(Parsed.PreRegScriptName);
    }
}

// ---- The replay ----

settings::BehaviourOverride ReadBehaviour(CommandCursor& cursor) {
    settings::BehaviourOverride behaviour;
    behaviour.Given = ReadU16(cursor) != 0;
    if (behaviour.Given) {
        behaviour.Mask = ReadU16(cursor);
        behaviour.Values = ReadU16(cursor);
    }
    return behaviour;
}

/// The settings of a file block, as the parser wrote them at its ENDFILE.
void ReadBlockStart(Replay& replay) {
    CommandCursor& cursor = replay.Cursor;
    Block = {};
    Block.InsideFileBlock = true;
    Block.EntryBehaviour = ReadBehaviour(cursor);
    Block.EntryBehaviour2 = ReadBehaviour(cursor);
    if (ReadU16(cursor) != 0) {
        SkipToEven(cursor);
        Block.EntryName = ReadWideText(cursor);
    }
    Block.DirIdGiven = ReadU16(cursor) != 0;
    if (Block.DirIdGiven) {
        Block.DirId = ReadU16(cursor);
        Block.DirIdKind = static_cast<settings::DirectoryKind>(ReadU16(cursor));
        if (Call.LongNamesInPatch) {
            Block.DirIdLong = Block.DirId;
        }
    }
    if (ReadU16(cursor) != 0) {
        Block.Value44 = ReadU16(cursor);
    }
    if (ReadU16(cursor) != 0) {
        Block.DoBefore = ReadU32(cursor);
        Block.DoAfter = ReadU32(cursor);
    }
    if (ReadU16(cursor) != 0) {
        Block.Value48 = ReadU32(cursor);
    }
    Block.GroupMode = ReadU16(cursor) != 0;
    if (Block.GroupMode) {
        replay.Group = std::make_unique<fileset::ClaimedFiles>();
    }
    if (const u16 step = ReadU16(cursor); step != NotGiven) {
        Block.IndexStepBlock = step;
    }
    if (const u16 mode = ReadU16(cursor); mode != NotGiven) {
        Block.CompareModeBlock = static_cast<settings::CompareType>(mode);
    }
    Block.PeBindBlock = ReadU16(cursor) != 0;
    if (const u16 check = ReadU16(cursor); check != NotGiven) {
        Block.AddCheckBlock = check != 0;
    }
    Block.NameByPathBlock = ReadU16(cursor) != 0;
    SkipToEven(cursor);
}

void ReadByteHandlingSlot(Replay& replay) {
    util::Require(Block.InsideFileBlock, Module);
    Block.PendingByteHandling = ReadByteHandlingLists(replay.Cursor);
}

/// ENDFILE: a GROUP block's files become its one action, and the block's settings end.
void EndBlock(Replay& replay) {
    if (replay.Group) {
        fileset::CreateAction(fileset::ActionCode::ACTION_COMPARE, *replay.Group);
        replay.Group.reset();
    }
    Block = {};
}

void IgnoreOn(std::span<const settings::Side> sides, Replay& replay, bool recursive) {
    const std::vector<FNString> specs = ReadNameList(replay.Cursor);
    Call.RecursiveMatch = recursive;
    const ScopeGuard plain([] { Call.RecursiveMatch = false; });
    fileset::IgnoreFiles(sides, specs);
}

void ReplayFileSpecs(Replay& replay, bool recursive) {
    const std::vector<FNString> specs = ReadNameList(replay.Cursor);
    Call.RecursiveMatch = recursive;
    const ScopeGuard plain([] { Call.RecursiveMatch = false; });
    fileset::ProcessFileSpecs(specs, replay.Group.get());
}

void ReplayImport(Replay& replay) {
    CommandCursor& cursor = replay.Cursor;
    const u16 count = ReadU16(cursor);
    SkipToEven(cursor);
    const FNString patch = ReadWideText(cursor);
    const FNString suffix = ReadWideText(cursor);
    std::vector<FNString> specs;
    for (u16 i = 0; i < count; ++i) {
        specs.push_back(ReadWideText(cursor));
    }
    output::ProcessImportCommand(patch, suffix, specs);
}

void ReplayRename(Replay& replay) {
    SkipToEven(replay.Cursor);
    const FNString oldSpec = ReadWideText(replay.Cursor);
    const FNString newSpec = ReadWideText(replay.Cursor);
    fileset::ProcessRename(oldSpec, newSpec, replay.Group.get());
}

constexpr settings::Side OldSide[] = {settings::OLD};
constexpr settings::Side NewSide[] = {settings::NEW};

void ReplayRecord(Replay& replay) {
    using enum CommandRecordType;
    switch (static_cast<CommandRecordType>(ReadU8(replay.Cursor))) {
        case ADD:
            fileset::ProcessAddList(ReadNameList(replay.Cursor), replay.Group.get());
            return;
        case FILE_BLOCK_START:
            ReadBlockStart(replay);
            return;
        case BYTE_HANDLING_SLOT:
            ReadByteHandlingSlot(replay);
            return;
        case DELETE:
            fileset::ProcessDeleteList(ReadNameList(replay.Cursor), replay.Group.get());
            return;
        case FILE_BLOCK_END:
            EndBlock(replay);
            return;
        case FILE:
            ReplayFileSpecs(replay, false);
            return;
        case IGNORE:
            IgnoreOn(settings::BothSides, replay, false);
            return;
        case IMPORT:
            ReplayImport(replay);
            return;
        case NEWIGNORE:
            IgnoreOn(NewSide, replay, false);
            return;
        case OLDIGNORE:
            IgnoreOn(OldSide, replay, false);
            return;
        case RENAME:
            ReplayRename(replay);
            return;
        case BEGINSYSTEM:
            Call.SystemIndex = ReadU16(replay.Cursor);
            return;
        case ENDSYSTEM:
            Call.SystemIndex = settings::NoIndex;
            return;
        case TEMPFILE:
            fileset::ProcessTempFiles(ReadNameList(replay.Cursor));
            return;
        case RIGNORE:
            IgnoreOn(settings::BothSides, replay, true);
            return;
        case ROLDIGNORE:
            IgnoreOn(OldSide, replay, true);
            return;
        case RNEWIGNORE:
            IgnoreOn(NewSide, replay, true);
            return;
        case RFILE:
            ReplayFileSpecs(replay, true);
            return;
    }
    util::InternalError(Module);
}

void ReplayCommands() {
    Replay replay;
    Block = {};
    for (u32 i = 0; i < Commands.CommandStream.RecordCount; ++i) {
        ReplayRecord(replay);
    }
    Block = {};
    Call.SystemIndex = settings::NoIndex;
}

/// Parse, scripts, trees and replay. Returns whether the parse ended inside a file block.
bool RunCommandFile(util::Stream& commandFile, const FNString& name) {
    ResetCommandStreams();
    Parsed = {};
    // A read that fails must not pass for the end of the file, which would build from half of it.
    ScannerState scanner{.NextLine = [&](std::size_t limit) {
        std::optional<std::string> line = commandFile.ReadLine(limit);
        if (commandFile.Failed()) {
            util::PrintError(util::ERR_COMMAND_FILE, {name});
        }
        return line;
    }};
    ParseCommands(scanner);
    const bool blockOpenAtEnd = Block.InsideFileBlock;

    SetUpErrorFile();
    AddDefaultDirectories();
    commandFile.Close();
    CompileRegistryScripts();
    // A CHARSET statement counts for the parse only: trees and replay use the OEM code page.
    if (util::FileApiMode() != CodePage::OEM) {
        util::SetFileApiMode(CodePage::OEM);
    }
    // A parse that ended inside a file block still builds the trees and replays what it recorded,
    // so that their errors come first; the open block's own records never reached the stream.
    Block = {};
    for (const settings::Side side : settings::BothSides) {
        fileset::BuildExistingTree(side, Commands.DirSpecStreams[side]);
    }
    ReplayCommands();
    return blockOpenAtEnd;
}

}  // namespace

void BuildFromCommandFile(const FNString& name) {
    FNString searched = name;
    util::Stream commandFile;
    if (util::PathSearch(searched, CommandFileSearch)) {
        commandFile = util::FNfopen(searched, platform::OpenMode::READ, util::StreamKind::TEXT);
    }
    if (!commandFile.IsOpen()) {
        util::PrintError(util::ERR_COMMAND_FILE, {searched});
    }
    if (RunCommandFile(commandFile, name)) {
        util::PrintError(util::ERR_MISSING_ENDFILE);
    }
    if (settings::IsHistoryBuild()) {
        output::PrepareHistoryActions();
    }
    util::CheckFatalWarnings();
    util::LogMessage(util::LOG_BUILDING_PATCH, {Call.PatchName});
    if (!Call.MakePatch && !Call.MakeDocument) {
        util::PrintError(util::ERR_NO_OUTPUT_WANTED);
    }
    output::WalkActions();
    DropUnusedErrorFile();
}

}  // namespace kolvane::language
