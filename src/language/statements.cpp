#include "language/statements.h"

#include <algorithm>

#include "fileset/byte_handling.h"
#include "language/command_records.h"
#include "language/entry_settings.h"
#include "settings/directory_list.h"
#include "settings/options.h"
#include "settings/systems.h"
#include "swapix/store.h"
#include "util/encoding.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"
#include "util/text.h"

namespace kolvane::language {

namespace {

using settings::Block;
using settings::Call;
using settings::Process;

constexpr std::string_view Module = "BUILD/PARSE_IN";
constexpr u32 DecimalRadix = 10;
constexpr u16 MaxSpeed = 10;

// ---- Operands ----

i32 Number(std::string_view word) {
    return util::ParseNumber(word, Process.Radix);
}

u32 UnsignedNumber(std::string_view word) {
    return static_cast<u32>(Number(word));
}

/// The first of the statement's names, in the code page of the file functions, for a warning.
std::string NarrowName(const Operands& operands, std::size_t index = 0) {
    return util::FNtoNarrow(operands.Names.at(index));
}

// ---- Bits of flag words ----

void SetFlag(u16& word, u16 bit, bool on) {
    SetBits(word, bit, on);
}

/// Inside a file block the block's pair, outside the default word.
void SetBehaviour(FlagWord word, u16 bit, bool on) {
    const bool behaviour2 = word == FlagWord::BEHAVIOUR2;
    if (Block.InsideFileBlock) {
        (behaviour2 ? Block.EntryBehaviour2 : Block.EntryBehaviour).Set(bit, on ? bit : 0);
        return;
    }
    SetFlag(behaviour2 ? Process.DefaultBehaviour2 : Call.DefaultBehaviour, bit, on);
}

void SetWord(const Statement& statement) {
    switch (statement.Word) {
        case FlagWord::BEHAVIOUR:
        case FlagWord::BEHAVIOUR2:
            SetBehaviour(statement.Word, statement.Bit, statement.On);
            return;
        case FlagWord::PATCH_FLAGS:
            SetFlag(Call.PatchFlags, statement.Bit, statement.On);
            return;
        case FlagWord::PATCH_FLAGS2:
            SetFlag(Process.PatchFlags2, statement.Bit, statement.On);
            return;
        case FlagWord::NO_FLAG:
            return;
    }
}

// ---- Effects of single statements ----

void Nothing(const Statement&, const Operands&) {}

void FlagEffect(const Statement& statement, const Operands&) {
    SetWord(statement);
}

void BackupEffect(const Statement& statement, const Operands& operands) {
    if (operands.Names.empty()) {
        SetBehaviour(FlagWord::BEHAVIOUR, settings::BehaviourBit::BACKUP, statement.On);
        if (!Block.InsideFileBlock) {
            Process.BackupDir.clear();
        }
        return;
    }
    // With a directory, BACKUP is a setting of the header, which no file block can hold.
    if (Block.InsideFileBlock) {
        util::PrintFatalWarning(util::WARN_NOT_IN_BLOCK, {"BACKUP <Directory>"});
        return;
    }
    SetFlag(Call.PatchFlags, settings::PatchFlag::BACKUP_DIR, true);
    SetFlag(Call.DefaultBehaviour, settings::BehaviourBit::BACKUP, true);
    Process.BackupDir = util::ToUpper(operands.Names[0]);
}

void CreateSubdirEffect(const Statement& statement, const Operands&) {
    SetWord(statement);
    if (!statement.On && !Block.InsideFileBlock) {
        Call.NoCreateSubdirGiven = true;
    }
}

void CommentEffect(const Statement&, const Operands& operands) {
    settings::AddComment(operands.Names[0]);
}

void PasswordEffect(const Statement&, const Operands& operands) {
    if (HasAny(Call.PatchFlags, settings::PatchFlag::PASSWORD)) {
        util::PrintWarning(util::WARN_SECOND_PASSWORD);
        return;
    }
    SetFlag(Call.PatchFlags, settings::PatchFlag::PASSWORD, true);
    Call.Password = operands.Names[0];
}

void UserLevelEffect(const Statement&, const Operands& operands) {
    settings::UserLevel level = settings::UserLevel::NONE;
    if (operands.Choice == *FindKeyword("BACKUP")) {
        level = settings::UserLevel::BACKUP;
    } else if (operands.Choice == *FindKeyword("BASIC")) {
        level = settings::UserLevel::BASIC;
    } else if (operands.Choice == *FindKeyword("ADVANCED")) {
        level = settings::UserLevel::ADVANCED;
    }
    Call.PatchFlags = static_cast<u16>((Call.PatchFlags & ~settings::PatchFlag::USER_LEVEL) |
                                       settings::UserLevelBits(level));
}

void AddCheckEffect(const Statement& statement, const Operands&) {
    if (Block.InsideFileBlock) {
        Block.AddCheckBlock = statement.On;
    } else {
        Call.AddCheckDefault = statement.On;
    }
}

void AllowBindEffect(const Statement&, const Operands&) {
    (Block.InsideFileBlock ? Block.PeBindBlock : Call.PeBindDefault) = true;
}

void InPlaceEffect(const Statement&, const Operands&) {
    (Block.InsideFileBlock ? Block.NameByPathBlock : Call.NameByPath) = true;
}

void SpeedEffect(const Statement&, const Operands& operands) {
    const u32 speed = UnsignedNumber(operands.Words[0]);
    if (speed > MaxSpeed) {
        util::PrintWarning(util::WARN_INVALID_SPEED_OR_TYPE);
        return;
    }
    if (Block.InsideFileBlock) {
        Block.IndexStepBlock = static_cast<u16>(speed);
    } else {
        Call.IndexStepDefault = static_cast<u16>(speed);
    }
}

std::optional<settings::CompareType> CompareTypeOf(std::string_view word) {
    switch (word.empty() ? '\0' : util::UpperLetter(word[0])) {
        case 'A':
            return settings::CompareType::BY_EXTENSION;
        case 'E':
            return settings::CompareType::TOLERANT;
        case 'N':
            return settings::CompareType::EXACT;
        default:
            return std::nullopt;
    }
}

void TypeEffect(const Statement&, const Operands& operands) {
    const auto type = CompareTypeOf(operands.Words[0]);
    if (!type) {
        util::PrintWarning(util::WARN_INVALID_SPEED_OR_TYPE);
        return;
    }
    if (Block.InsideFileBlock) {
        Block.CompareModeBlock = *type;
    } else {
        Call.CompareModeDefault = *type;
    }
}

constexpr u16 LowByte = 0x00FF;

void AttributeEffect(const Statement&, const Operands& operands) {
    const u16 attributes = operands.Bits & LowByte;
    if (Block.InsideFileBlock) {
        Block.Value44 = attributes;
    } else {
        Call.DefaultValue44 = attributes;
    }
}

void MembershipEffect(const Statement&, const Operands& operands) {
    constexpr u16 bit = settings::BehaviourBit::MEMBERSHIP;
    if (Block.InsideFileBlock) {
        Block.Value48 = operands.Bits;
        Block.EntryBehaviour.Set(bit, bit);
        return;
    }
    SetFlag(Call.DefaultBehaviour, bit, false);
    Block.Value48.reset();
}

void AutoMatchEffect(const Statement& statement, const Operands&) {
    Process.AutoMatch = statement.On;
}

void CompressEffect(const Statement& statement, const Operands&) {
    Call.Compress = statement.On;
}

void DocFileEffect(const Statement& statement, const Operands&) {
    Call.MakeDocument = statement.On;
}

void PatchFileEffect(const Statement& statement, const Operands&) {
    Call.MakePatch = statement.On;
}

void PartialEffect(const Statement& statement, const Operands&) {
    Call.Partial = statement.On;
}

void TestPatchesEffect(const Statement& statement, const Operands&) {
    Call.TestPatches = statement.On;
}

void VerboseEffect(const Statement& statement, const Operands&) {
    util::Messages.LogMask = statement.On ? util::LogClass::VERBOSE : 0;
}

void KeepErrorFileEffect(const Statement& statement, const Operands&) {
    Call.KeepErrorFile = statement.On;
}

void NoWarningsEffect(const Statement&, const Operands&) {
    util::Messages.SuppressWarnings = true;
}

void IgnoreShortNameEffect(const Statement& statement, const Operands&) {
    Process.IgnoreShortName = statement.On;
}

void SqueezeEffect(const Statement&, const Operands&) {
    Call.CorrectionWidth = true;
}

void UnicodeEffect(const Statement& statement, const Operands&) {
    Call.PackedStrings = statement.On;
}

void UniqueEffect(const Statement&, const Operands&) {
    Call.UniqueOutputName = true;
}

void SetLongNames(bool on) {
    util::LongNameMode = on;
    Call.LongNamesInPatch = on;
    SetBits(Call.ExtFlags, settings::ExtFlag::LONG_NAMES, on);
}

void LongNamesEffect(const Statement&, const Operands&) {
    if (VolumeKeepsLongNames()) {
        SetLongNames(true);
    }
}

void NoLongNamesEffect(const Statement&, const Operands&) {
    SetLongNames(false);
}

void CharsetEffect(const Statement&, const Operands& operands) {
    const CodePage page = operands.Choice == *FindKeyword("ANSI") ? CodePage::ANSI : CodePage::OEM;
    if (util::FileApiMode() != page) {
        util::SetFileApiMode(page);
    }
}

void RadixEffect(const Statement&, const Operands& operands) {
    Process.Radix = static_cast<u32>(util::ParseNumber(operands.Words[0], DecimalRadix));
}

void PatchFormatEffect(const Statement&, const Operands& operands) {
    const i32 level = util::ParseNumber(operands.Words[0], DecimalRadix);
    // Only the low 16 bits count; a negative level asks for the oldest layout there is.
    const i16 low = static_cast<i16>(static_cast<u16>(level));
    // The level lasts for the process, as the host's own request does; this build writes it too.
    Call.PatchFormat = low < 0 ? 0 : static_cast<u32>(low);
    settings::RequestedPatchFormat = Call.PatchFormat;
}

void DoAllEffect(const Statement& statement, const Operands& operands) {
    const settings::PoolString text = settings::AddPoolString(operands.Names[0]);
    (statement.On ? Call.GlobalDoBefore : Call.GlobalDoAfter) = text;
}

void MaintenanceEffect(const Statement&, const Operands& operands) {
    SetFlag(Process.PatchFlags2, settings::PatchFlag2::HEADER_STRINGS, true);
    Process.HeaderStrings[0] = operands.Names[0];
    Process.HeaderStrings[1] = operands.Names[1];
}

void MsiDatabaseEffect(const Statement&, const Operands& operands) {
    SetFlag(Process.PatchFlags2, settings::PatchFlag2::INSTALLER_STRINGS, true);
    for (std::size_t i = 0; i < operands.Names.size(); ++i) {
        Process.MsiInfo[i] = operands.Names[i];
    }
}

void AnnounceKeyBlock() {
    SetFlag(Process.PatchFlags2, settings::PatchFlag2::KEY_BLOCK, true);
}

void ScriptEffect(const Statement& statement, const Operands& operands) {
    AnnounceKeyBlock();
    (statement.On ? Parsed.PreRegScriptName : Parsed.RegScriptName) = operands.Names[0];
}

void RootBaseEffect(const Statement&, const Operands& operands) {
    AnnounceKeyBlock();
    Call.HeaderSubBlock.RootKey.Base = static_cast<u16>(Number(operands.Words[0]));
}

void RootKeyEffect(const Statement&, const Operands& operands) {
    AnnounceKeyBlock();
    const u16 base = Call.HeaderSubBlock.RootKey.Base;
    Call.HeaderSubBlock.RootKey = ParseKeyRoot(operands.Root);
    Call.HeaderSubBlock.RootKey.Base = base;
}

void TempDirEffect(const Statement&, const Operands& operands) {
    SetFlag(Process.PatchFlags2, settings::PatchFlag2::TEMP_DIR, true);
    Process.TempDir = operands.Names[0];
}

void OutputEffect(const Statement&, const Operands& operands) {
    FNString name = operands.Names[0];
    const auto status = util::FNstat(name);
    if (status && status->IsDirectory) {
        name = util::JoinPath(name, u"PATCH");
    }
    Call.PatchName = util::ToUpper(name);
}

void WorkFileEffect(const Statement&, const Operands& operands) {
    if (swapix::SXSwapFileExists()) {
        util::PrintWarning(util::WARN_WORKFILE_TOO_LATE);
        return;
    }
    swapix::SXSetSwapName(NarrowName(operands));
    Process.SwapFileGiven = true;
    Process.SwapFilePath = operands.Names[0];
}

// ---- File blocks ----

void BeginFileEffect(const Statement&, const Operands&) {
    if (Block.InsideFileBlock) {
        util::PrintError(util::ERR_NESTED_BEGINFILE);
    }
    Block = {};
    Block.InsideFileBlock = true;
    Commands.ByteHandlingPending = false;
    Commands.ByteHandlingTarget = false;
    Commands.AddingCommand = false;
    Commands.ByteHandlingSlotPos = swapix::SXNone;
    swapix::SXObjectCreate(Commands.BlockStream);
}

void EndFileEffect(const Statement&, const Operands&) {
    if (!Block.InsideFileBlock) {
        util::PrintError(util::ERR_STRAY_ENDFILE);
    }
    Block.InsideFileBlock = false;
    WriteFileBlock();
    // The block's settings end with it; the replay restores them from the record.
    Block = {};
    Commands.ByteHandlingTarget = false;
    Commands.AddingCommand = false;
}

void NameEffect(const Statement&, const Operands& operands) {
    SetEntryName(operands.Names[0], operands.Words[0]);
}

void GroupEffect(const Statement&, const Operands&) {
    Block.GroupMode = true;
}

void DoBlockEffect(const Statement& statement, const Operands& operands) {
    const settings::PoolString text = settings::AddPoolString(operands.Names[0]);
    (statement.On ? Block.DoBefore : Block.DoAfter) = text;
}

void AddToDirEffect(const Statement& statement, const Operands& operands) {
    const bool refused = !Commands.AddingCommand || Block.DirIdGiven;
    // This warning names the bare keyword; the place warnings name the statement with its operand.
    if (!Commands.AddingCommand) {
        util::PrintFatalWarning(util::WARN_DIRECTORY_WITHOUT_ADD, {statement.Keyword});
    }
    if (Block.DirIdGiven) {
        util::PrintFatalWarning(util::WARN_SECOND_DIRECTORY);
    }
    if (!refused) {
        const auto kind = statement.On ? settings::DirectoryKind::ADD_TO_DIR
                                       : settings::DirectoryKind::ADD_WITH_FILE;
        SetBlockDirectory(operands.Names[0], kind);
    }
}

void ByteHandlingEffect(const Statement& statement, const Operands& operands) {
    if (!Commands.ByteHandlingTarget) {
        util::PrintFatalWarning(util::WARN_RANGE_WITHOUT_FILE, {statement.Keyword});
        return;
    }
    // The numbers are read last first, as the statement's operands were always taken. A name
    // comes before them (READBYTES' input file) and is no number: its slot stays 0.
    std::vector<u32> numbers(operands.Words.size());
    for (std::size_t i = operands.Words.size(); i-- > operands.Names.size();) {
        numbers[i] = UnsignedNumber(operands.Words[i]);
    }
    fileset::ByteHandling range;
    switch (statement.Form) {
        case OperandForm::TWO_WORDS:  // IGNOREBYTES position length
            range = {.Type = fileset::ByteHandlingType::BYTE_HANDLING_IGNORE,
                     .Position = numbers[0],
                     .Length = numbers[1],
                     .NewPosition = numbers[0]};
            break;
        case OperandForm::NAME_THREE_WORDS:  // READBYTES file input-position length new-position
            range = {.Type = fileset::ByteHandlingType::BYTE_HANDLING_READ,
                     .Position = numbers[3],
                     .Length = numbers[2],
                     .NewPosition = numbers[3],
                     .InputPosition = numbers[1],
                     .InputFile = operands.Names[0]};
            break;
        default:  // RETAINBYTES old-position length [new-position]
            range = {.Type = fileset::ByteHandlingType::BYTE_HANDLING_RETAIN,
                     .Position = numbers[0],
                     .Length = numbers[1],
                     .NewPosition = numbers.size() > 2 ? numbers[2] : numbers[0]};
            break;
    }
    fileset::AddByteHandling(Block.PendingByteHandling, range);
    Commands.ByteHandlingPending = true;
}

/// The record type of a file command, by its keyword.
CommandRecordType RecordTypeOf(std::string_view keyword) {
    constexpr std::pair<std::string_view, CommandRecordType> types[] = {
        {"ADD", CommandRecordType::ADD},
        {"DELETE", CommandRecordType::DELETE},
        {"FILE", CommandRecordType::FILE},
        {"IGNORE", CommandRecordType::IGNORE},
        {"IMPORT", CommandRecordType::IMPORT},
        {"NEWIGNORE", CommandRecordType::NEWIGNORE},
        {"OLDIGNORE", CommandRecordType::OLDIGNORE},
        {"RENAME", CommandRecordType::RENAME},
        {"TEMPFILE", CommandRecordType::TEMPFILE},
        {"RIGNORE", CommandRecordType::RIGNORE},
        {"ROLDIGNORE", CommandRecordType::ROLDIGNORE},
        {"RNEWIGNORE", CommandRecordType::RNEWIGNORE},
        {"RFILE", CommandRecordType::RFILE}};
    for (const auto& [name, type] : types) {
        if (name == keyword) {
            return type;
        }
    }
    util::InternalError(Module);
}

void FileCommandEffect(const Statement& statement, const Operands& operands) {
    PutCommandRecord(RecordTypeOf(statement.Keyword), operands.Names);
}

void RenameEffect(const Statement&, const Operands& operands) {
    PutCommandRecord(CommandRecordType::RENAME, {}, operands.Names[0], operands.Names[1]);
}

void ImportEffect(const Statement&, const Operands& operands) {
    const std::size_t listStart = operands.HasEntryName ? 2 : 1;
    const std::span<const FNString> list = std::span(operands.Names).subspan(listStart);
    PutCommandRecord(CommandRecordType::IMPORT, list, operands.Names[0],
                     operands.HasEntryName ? FNStringView(operands.Names[1]) : FNStringView());
}

void DirectoryEffect(const Statement& statement, const Operands& operands) {
    PutDirectoryItems(statement.On ? settings::NEW : settings::OLD, operands.Directories);
}

// ---- System blocks ----

void BeginSystemEffect(const Statement&, const Operands&) {
    if (Call.SystemIndex != settings::NoIndex) {
        util::PrintError(util::ERR_NESTED_BEGINSYSTEM);
    }
    Call.SystemIndex = settings::AddSystemRecord({});
    PutSystemRecord(CommandRecordType::BEGINSYSTEM, Call.SystemIndex);
}

void EndSystemEffect(const Statement&, const Operands&) {
    if (Call.SystemIndex == settings::NoIndex) {
        util::PrintFatalWarning(util::WARN_ONLY_IN_SYSTEM, {"ENDSYSTEM"});
        return;
    }
    settings::SystemRecord record = settings::LoadSystemRecord(Call.SystemIndex);
    settings::SystemDescription& system = record.System;
    if (system.Tag.empty() && system.Lookup.Root == settings::KeyRoot::NONE) {
        util::PrintFatalWarning(util::WARN_NO_SYSTEM_TAG);
    }
    if (system.Name.empty()) {
        system.Name = system.Tag.empty() ? NameOfKey(system.Lookup) : system.Tag;
    }
    settings::StoreSystemRecord(Call.SystemIndex, record);
    Call.SystemIndex = settings::NoIndex;
    PutSystemRecord(CommandRecordType::ENDSYSTEM);
}

template <typename Change>
void ChangeSystem(Change&& change) {
    settings::SystemRecord record = settings::LoadSystemRecord(Call.SystemIndex);
    change(record);
    settings::StoreSystemRecord(Call.SystemIndex, record);
}

void SystemTagEffect(const Statement&, const Operands& operands) {
    ChangeSystem([&](settings::SystemRecord& record) { record.System.Tag = operands.Names[0]; });
}

void SystemNameEffect(const Statement&, const Operands& operands) {
    ChangeSystem([&](settings::SystemRecord& record) { record.System.Name = operands.Names[0]; });
}

/// SYSTEMBASE (On) and SYSTEMKEYBASE: each sets the other too until that one is given itself.
void SystemBaseEffect(const Statement& statement, const Operands& operands) {
    const u16 value = static_cast<u16>(Number(operands.Words[0]));
    const bool base = statement.On;
    ChangeSystem([&](settings::SystemRecord& record) {
        const u16 own =
            base ? settings::SystemFlag::BASE_GIVEN : settings::SystemFlag::KEY_BASE_GIVEN;
        const u16 other =
            base ? settings::SystemFlag::KEY_BASE_GIVEN : settings::SystemFlag::BASE_GIVEN;
        SetFlag(record.SystemFlags, own, true);
        const bool setOther = !HasAny(record.SystemFlags, other);
        if (base || setOther) {
            record.System.Base = value;
        }
        if (!base || setOther) {
            record.System.Lookup.Base = value;
        }
    });
    if (!base) {
        AnnounceKeyBlock();
    }
}

void SystemKeyEffect(const Statement&, const Operands& operands) {
    ChangeSystem([&](settings::SystemRecord& record) {
        const u16 keyBase = record.System.Lookup.Base;
        record.System.Lookup = ParseKeyRoot(operands.Root);
        record.System.Lookup.Base = keyBase;
    });
    AnnounceKeyBlock();
}

// ---- The table ----

using enum OperandForm;
using enum Place;
using enum FlagWord;
namespace B = settings::BehaviourBit;
namespace B2 = settings::Behaviour2Bit;
namespace P = settings::PatchFlag;
namespace P2 = settings::PatchFlag2;

constexpr bool H = true;  // the history rule applies
constexpr bool N = false;

// clang-format off
constexpr Statement StatementTable[] = {
    {"ADD",               NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"ADDONCHANGE",       NONE,               ANYWHERE,      N, AddCheckEffect, NO_FLAG, 0, true},
    {"ADDTODIR",          NAME,               INSIDE_BLOCK,  H, AddToDirEffect, NO_FLAG, 0, true, "ADDTODIR <Directory>"},
    {"ADDWITHFILE",       NAME,               INSIDE_BLOCK,  H, AddToDirEffect, NO_FLAG, 0, false, "ADDWITHFILE <FileName>"},
    {"ALLOWBIND",         NONE,               ANYWHERE,      N, AllowBindEffect},
    {"ALLOWDUPLICATES",   NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::ALLOW_DUPLICATES, true},
    {"ALLOWSPLIT",        NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::NO_SPLIT, false},
    {"ATTRIBUTE",         ATTRIBUTES,         ANYWHERE,      N, AttributeEffect},
    {"AUTOMATCH",         NONE,               OUTSIDE_BLOCK, N, AutoMatchEffect, NO_FLAG, 0, true},
    {"BACKUP",            OPTIONAL_NAME,      ANYWHERE,      N, BackupEffect, NO_FLAG, 0, true},
    {"BEGINFILE",         NONE,               ANYWHERE,      H, BeginFileEffect},
    {"BEGINSYSTEM",       NONE,               ANYWHERE,      H, BeginSystemEffect},
    {"CHARSET",           CHARSET,            ANYWHERE,      N, CharsetEffect},
    {"CHECKATTRIBUTE",    NONE,               ANYWHERE,      H, FlagEffect, BEHAVIOUR, B::CHECK_ATTRIBUTE, true},
    {"CHECKTIMEDATE",     NONE,               ANYWHERE,      H, FlagEffect, BEHAVIOUR, B::CHECK_TIME_DATE, true},
    {"COMMENT",           NAME,               OUTSIDE_BLOCK, N, CommentEffect},
    {"COMPRESS",          NONE,               OUTSIDE_BLOCK, N, CompressEffect, NO_FLAG, 0, true},
    {"CONFIRM",           NONE,               ANYWHERE,      N, FlagEffect, PATCH_FLAGS, P::CONFIRM, true},
    {"CREATESUBDIR",      NONE,               ANYWHERE,      N, CreateSubdirEffect, BEHAVIOUR, B::CREATE_SUBDIR, true},
    {"DELDIRONCONFLICT",  NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::DEL_DIR_ON_CONFLICT, true},
    {"DELDIRONMT",        NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::DEL_DIR_ON_EMPTY, true},
    {"DELETE",            NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"DOAFTER",           NAME,               INSIDE_BLOCK,  N, DoBlockEffect, NO_FLAG, 0, false},
    {"DOAFTERALL",        NAME,               ANYWHERE,      N, DoAllEffect, NO_FLAG, 0, false},
    {"DOBEFORE",          NAME,               INSIDE_BLOCK,  N, DoBlockEffect, NO_FLAG, 0, true},
    {"DOBEFOREALL",       NAME,               ANYWHERE,      N, DoAllEffect, NO_FLAG, 0, true},
    {"DOCFILE",           NONE,               OUTSIDE_BLOCK, N, DocFileEffect, NO_FLAG, 0, true},
    {"ECHO",              NONE,               OUTSIDE_BLOCK, N, Nothing},
    {"ENDFILE",           NONE,               ANYWHERE,      H, EndFileEffect},
    {"ENDSYSTEM",         NONE,               ANYWHERE,      H, EndSystemEffect},
    {"ERRORFILE",         NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::ERROR_FILE, true},
    {"FILE",              NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"GROUP",             NONE,               INSIDE_BLOCK,  H, GroupEffect},
    {"HELP",              NONE,               ANYWHERE,      N, Nothing},
    {"HISTORY",           NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::HISTORY, true},
    {"IGNORE",            NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"IGNOREBYTES",       TWO_WORDS,          INSIDE_BLOCK,  H, ByteHandlingEffect},
    {"IGNORECKSUM",       NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR2, B2::IGNORE_CHECKSUM, true},
    {"IGNOREDIRINFO",     NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::IGNORE_DIR_INFO, true},
    {"IGNOREMISSING",     NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::IGNORE_MISSING, true},
    {"IGNORESHORTNAME",   NONE,               ANYWHERE,      N, IgnoreShortNameEffect, NO_FLAG, 0, true},
    {"IMPORT",            IMPORT,             OUTSIDE_BLOCK, N, ImportEffect},
    {"INPLACE",           NONE,               ANYWHERE,      N, InPlaceEffect},
    {"LOGBLDERRS",        NONE,               ANYWHERE,      N, KeepErrorFileEffect, NO_FLAG, 0, true},
    {"LONGNAMES",         NONE,               ANYWHERE,      N, LongNamesEffect},
    {"MAINTENANCE",       TWO_NAMES,          ANYWHERE,      N, MaintenanceEffect},
    {"MEMBERSHIP",        GROUPS,             ANYWHERE,      N, MembershipEffect},
    {"MESSAGE",           NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::MESSAGE, true},
    {"MSIDATABASE",       ONE_TO_THREE_NAMES, ANYWHERE,      N, MsiDatabaseEffect},
    {"MSIFILE",           NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::MSI_FILE, true},
    {"NAME",              NAME,               INSIDE_BLOCK,  H, NameEffect},
    {"NEWDIR",            DIRECTORIES,        OUTSIDE_BLOCK, H, DirectoryEffect, NO_FLAG, 0, true},
    {"NEWIGNORE",         NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"NOADDONCHANGE",     NONE,               ANYWHERE,      N, AddCheckEffect, NO_FLAG, 0, false},
    {"NOALLOWDUPLICATES", NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::ALLOW_DUPLICATES, false},
    {"NOALLOWSPLIT",      NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::NO_SPLIT, true},
    {"NOAUTOMATCH",       NONE,               OUTSIDE_BLOCK, N, AutoMatchEffect, NO_FLAG, 0, false},
    {"NOBACKUP",          NONE,               ANYWHERE,      N, BackupEffect, NO_FLAG, 0, false},
    {"NOCHECKATTRIBUTE",  NONE,               ANYWHERE,      H, FlagEffect, BEHAVIOUR, B::CHECK_ATTRIBUTE, false},
    {"NOCHECKTIMEDATE",   NONE,               ANYWHERE,      H, FlagEffect, BEHAVIOUR, B::CHECK_TIME_DATE, false},
    {"NOCOMPRESS",        NONE,               OUTSIDE_BLOCK, N, CompressEffect, NO_FLAG, 0, false},
    {"NOCONFIRM",         NONE,               ANYWHERE,      N, FlagEffect, PATCH_FLAGS, P::CONFIRM, false},
    {"NOCREATESUBDIR",    NONE,               ANYWHERE,      N, CreateSubdirEffect, BEHAVIOUR, B::CREATE_SUBDIR, false},
    {"NODELDIRONCONFLICT", NONE,              OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::DEL_DIR_ON_CONFLICT, false},
    {"NODELDIRONMT",      NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::DEL_DIR_ON_EMPTY, false},
    {"NODOCFILE",         NONE,               OUTSIDE_BLOCK, N, DocFileEffect, NO_FLAG, 0, false},
    {"NOECHO",            NONE,               OUTSIDE_BLOCK, N, Nothing},
    {"NOERRORFILE",       NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::ERROR_FILE, false},
    {"NOHISTORY",         NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::HISTORY, false},
    {"NOIGNORECKSUM",     NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR2, B2::IGNORE_CHECKSUM, false},
    {"NOIGNOREDIRINFO",   NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::IGNORE_DIR_INFO, false},
    {"NOIGNOREMISSING",   NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::IGNORE_MISSING, false},
    {"NOIGNORESHORTNAME", NONE,               ANYWHERE,      N, IgnoreShortNameEffect, NO_FLAG, 0, false},
    {"NOLOGBLDERRS",      NONE,               ANYWHERE,      N, KeepErrorFileEffect, NO_FLAG, 0, false},
    {"NOLONGNAMES",       NONE,               ANYWHERE,      N, NoLongNamesEffect},
    {"NOMESSAGE",         NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::MESSAGE, false},
    {"NOMSIFILE",         NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::MSI_FILE, false},
    {"NOPARTIAL",         NONE,               OUTSIDE_BLOCK, H, PartialEffect, NO_FLAG, 0, false},
    {"NOPATCHFILE",       NONE,               OUTSIDE_BLOCK, N, PatchFileEffect, NO_FLAG, 0, false},
    {"NOPATCHWARNINGS",   NONE,               ANYWHERE,      H, FlagEffect, BEHAVIOUR, B::NO_PATCH_WARNINGS, true},
    {"NOPATHSEARCH",      NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::PATH_SEARCH, false},
    {"NORECURSIVE",       NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR2, B2::RECURSIVE, false},
    {"NORECYCLEBIN",      NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::RECYCLE_BIN, false},
    {"NOSELFREG",         NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::SELF_REG, false},
    {"NOSELFREGWARNINGS", NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR2, B2::SELF_REG_WARNINGS, false},
    {"NOSHAREDFILE",      NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::SHARED_FILE, false},
    {"NOSUBDIRSEARCH",    NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::SUBDIR_SEARCH, false},
    {"NOTESTPATCHES",     NONE,               OUTSIDE_BLOCK, H, TestPatchesEffect, NO_FLAG, 0, false},
    {"NOTZCHECK",         NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::NO_TZ_CHECK, true},
    {"NOUNDO",            NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::UNDO, false},
    {"NOUNICODE",         NONE,               ANYWHERE,      N, UnicodeEffect, NO_FLAG, 0, false},
    {"NOUPDATETIMESTAMP", NONE,               ANYWHERE,      H, FlagEffect, BEHAVIOUR, B::UPDATE_TIME_STAMP, false},
    {"NOWARNINGS",        NONE,               ANYWHERE,      N, NoWarningsEffect},
    {"OLDDIR",            DIRECTORIES,        OUTSIDE_BLOCK, H, DirectoryEffect, NO_FLAG, 0, false},
    {"OLDIGNORE",         NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"OUTPUT",            NAME,               OUTSIDE_BLOCK, N, OutputEffect},
    {"PARTIAL",           NONE,               OUTSIDE_BLOCK, H, PartialEffect, NO_FLAG, 0, true},
    {"PASSWORD",          NAME,               OUTSIDE_BLOCK, N, PasswordEffect},
    {"PATCHFILE",         NONE,               OUTSIDE_BLOCK, N, PatchFileEffect, NO_FLAG, 0, true},
    {"PATCHFORMAT",       WORD,               OUTSIDE_BLOCK, N, PatchFormatEffect},
    {"PATCHQUIET",        NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::VERBOSE, false},
    {"PATCHVERBOSE",      NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::VERBOSE, true},
    {"PATCHWARNINGS",     NONE,               ANYWHERE,      H, FlagEffect, BEHAVIOUR, B::NO_PATCH_WARNINGS, false},
    {"PATHSEARCH",        NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::PATH_SEARCH, true},
    {"PREREGSCRIPT",      NAME,               ANYWHERE,      N, ScriptEffect, NO_FLAG, 0, true},
    {"QUIET",             NONE,               OUTSIDE_BLOCK, N, VerboseEffect, NO_FLAG, 0, false},
    {"RADIX",             WORD,               OUTSIDE_BLOCK, N, RadixEffect},
    {"READBYTES",         NAME_THREE_WORDS,   INSIDE_BLOCK,  H, ByteHandlingEffect},
    {"RECURSIVE",         NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR2, B2::RECURSIVE, true},
    {"RECYCLEBIN",        NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::RECYCLE_BIN, true},
    {"REGSCRIPT",         NAME,               ANYWHERE,      N, ScriptEffect, NO_FLAG, 0, false},
    {"RENAME",            TWO_NAMES,          ANYWHERE,      H, RenameEffect},
    {"RETAINBYTES",       TWO_OR_THREE_WORDS, INSIDE_BLOCK,  H, ByteHandlingEffect},
    {"RFILE",             NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"RIGNORE",           NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"RNEWIGNORE",        NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"ROLDIGNORE",        NAME_LIST,          ANYWHERE,      H, FileCommandEffect},
    {"ROOTBASE",          WORD,               ANYWHERE,      N, RootBaseEffect},
    {"ROOTKEY",           ROOT,               ANYWHERE,      N, RootKeyEffect},
    {"SELFREG",           NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::SELF_REG, true},
    {"SELFREGWARNINGS",   NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR2, B2::SELF_REG_WARNINGS, true},
    {"SHAREDFILE",        NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::SHARED_FILE, true},
    {"SPEED",             WORD,               ANYWHERE,      N, SpeedEffect},
    {"SQUEEZE",           NONE,               ANYWHERE,      N, SqueezeEffect},
    {"SUBDIRSEARCH",      NONE,               ANYWHERE,      N, FlagEffect, BEHAVIOUR, B::SUBDIR_SEARCH, true},
    {"SYSTEMBASE",        WORD,               INSIDE_SYSTEM, N, SystemBaseEffect, NO_FLAG, 0, true},
    {"SYSTEMKEY",         ROOT,               INSIDE_SYSTEM, N, SystemKeyEffect},
    {"SYSTEMKEYBASE",     WORD,               INSIDE_SYSTEM, N, SystemBaseEffect, NO_FLAG, 0, false},
    {"SYSTEMNAME",        NAME,               INSIDE_SYSTEM, N, SystemNameEffect},
    {"SYSTEMTAG",         NAME,               INSIDE_SYSTEM, N, SystemTagEffect},
    {"TEMPDIR",           NAME,               OUTSIDE_BLOCK, N, TempDirEffect},
    {"TEMPFILE",          NAME_LIST,          OUTSIDE_BLOCK, H, FileCommandEffect},
    {"TESTPATCHES",       NONE,               OUTSIDE_BLOCK, H, TestPatchesEffect, NO_FLAG, 0, true},
    {"TYPE",              WORD,               ANYWHERE,      N, TypeEffect},
    {"TZCHECK",           NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS2, P2::NO_TZ_CHECK, false},
    {"UNDO",              NONE,               OUTSIDE_BLOCK, N, FlagEffect, PATCH_FLAGS, P::UNDO, true},
    {"UNICODE",           NONE,               ANYWHERE,      N, UnicodeEffect, NO_FLAG, 0, true},
    {"UNIQUE",            NONE,               ANYWHERE,      N, UniqueEffect},
    {"UPDATETIMESTAMP",   NONE,               ANYWHERE,      H, FlagEffect, BEHAVIOUR, B::UPDATE_TIME_STAMP, true},
    {"USERLEVEL",         USER_LEVEL,         OUTSIDE_BLOCK, N, UserLevelEffect},
    {"VERBOSE",           NONE,               OUTSIDE_BLOCK, N, VerboseEffect, NO_FLAG, 0, true},
    {"WORKFILE",          NAME,               OUTSIDE_BLOCK, N, WorkFileEffect},
};
// clang-format on

/// The keywords that are only operands of other statements.
constexpr std::string_view OperandKeywords[] = {"ADVANCED",  "ANSI",  "BASIC",    "HIDDEN",
                                                "NONE",      "OEM",   "READONLY", "SECURITY",
                                                "SHAREABLE", "SYSTEM"};

/// GROUP0 to GROUP9: the digit is the bit of the group.
constexpr std::string_view GroupPrefix = "GROUP";

constexpr bool IsGroupKeyword(std::string_view keyword) {
    return keyword.size() == GroupPrefix.size() + 1 && keyword.starts_with(GroupPrefix) &&
           keyword[GroupPrefix.size()] >= '0' && keyword[GroupPrefix.size()] <= '9';
}

consteval bool TableCoversEveryKeyword() {
    std::size_t operands = 0;
    for (const std::string_view keyword : Keywords) {
        if (IsGroupKeyword(keyword) ||
            std::find(std::begin(OperandKeywords), std::end(OperandKeywords), keyword) !=
                std::end(OperandKeywords)) {
            ++operands;
        }
    }
    return std::size(StatementTable) + operands == Keywords.size();
}
static_assert(TableCoversEveryKeyword());

bool PlaceAllows(const Statement& statement) {
    const std::string_view shown =
        statement.ShownAs.empty() ? statement.Keyword : statement.ShownAs;
    switch (statement.Where) {
        case ANYWHERE:
            return true;
        case OUTSIDE_BLOCK:
            if (Block.InsideFileBlock) {
                util::PrintFatalWarning(util::WARN_NOT_IN_BLOCK, {shown});
                return false;
            }
            return true;
        case INSIDE_BLOCK:
            if (!Block.InsideFileBlock) {
                util::PrintFatalWarning(util::WARN_ONLY_IN_BLOCK, {shown});
                return false;
            }
            return true;
        case INSIDE_SYSTEM:
            if (Call.SystemIndex == settings::NoIndex) {
                util::PrintFatalWarning(util::WARN_ONLY_IN_SYSTEM, {statement.Keyword});
                return false;
            }
            return true;
    }
    return false;
}

}  // namespace

const Statement* FindStatement(Token keyword) {
    if (!IsKeyword(keyword)) {
        return nullptr;
    }
    const std::string_view name = Keywords[static_cast<std::size_t>(keyword)];
    const auto* found = std::find_if(std::begin(StatementTable), std::end(StatementTable),
                                     [&](const Statement& row) { return row.Keyword == name; });
    return found == std::end(StatementTable) ? nullptr : found;
}

void CarryOut(const Statement& statement, const Operands& operands) {
    if (statement.HistoryRule && settings::IsHistoryBuild()) {
        if (!Process.HistoryWarned) {
            util::PrintFatalWarning(util::WARN_HISTORY_RULE);
            Process.HistoryWarned = true;
        }
        util::PrintFatalWarning(util::WARN_ILLEGAL_IN_HISTORY, {statement.Keyword});
    }
    if (PlaceAllows(statement)) {
        statement.Effect(statement, operands);
    }
}

/// The two bits of the ATTRIBUTE statement that are not among the file attributes.
constexpr u16 SecurityAttribute = 0x08;
constexpr u16 ShareableAttribute = 0x80;

std::optional<u16> AttributeValue(Token token) {
    constexpr std::pair<std::string_view, u16> values[] = {
        {"HIDDEN", FileAttribute::HIDDEN},      {"NONE", 0},
        {"READONLY", FileAttribute::READ_ONLY}, {"SECURITY", SecurityAttribute},
        {"SHAREABLE", ShareableAttribute},      {"SYSTEM", FileAttribute::SYSTEM}};
    for (const auto& [keyword, value] : values) {
        if (token == *FindKeyword(keyword)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<u16> GroupValue(Token token) {
    if (!IsKeyword(token) || !IsGroupKeyword(Keywords[static_cast<std::size_t>(token)])) {
        return std::nullopt;
    }
    return static_cast<u16>(
        1U << (Keywords[static_cast<std::size_t>(token)][GroupPrefix.size()] - '0'));
}

FNString NameOf(std::string_view word) {
    FNString name = util::NarrowToFN(word);
    if (name.size() > MaxNameLength) {
        util::PrintError(util::ERR_INVALID_FILE_NAME, {word});
    }
    return name;
}

}  // namespace kolvane::language
