// The header, in file order:
//   u16 magic, u16 level, u16 Flags, [Flags bit 15] u32 ExtFlags, u16 Behaviour,
//   [level >= 900] u16 Behaviour2, u32 MaxEntryAmount, u32 SumEntryAmount,
//   [level >= 650] u32 SumEntryAmount2, u16 DefaultValue44, u16 0, u16 Flags2,
//   [Flags2 bit 2] u32 EntryCount, u32 reserved, then the optional blocks that the flags announce.
// Every field that the totals touch is fixed-width, so a header rewritten with other totals keeps
// its length.
#include "patchfile/header_writer.h"

#include "patchfile/patch_file.h"

#include "settings/directory_list.h"
#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::patchfile {

namespace {

namespace Level = settings::Level;
using util::AppendLittle;
using util::ByteBuffer;
namespace PatchFlag = settings::PatchFlag;
namespace PatchFlag2 = settings::PatchFlag2;

constexpr std::string_view Module = "BUILD/OUT_KVN";

constexpr u16 BlocksFrom500 = PatchFlag2::KEY_BLOCK | PatchFlag2::DO_BEFORE | PatchFlag2::DO_AFTER;
constexpr u16 BlocksFrom650 =
    PatchFlag2::INSTALLER_STRINGS | PatchFlag2::TEMP_DIR | PatchFlag2::HEADER_STRINGS;
/// The header's blocks whose presence follows from their data alone.
constexpr u16 DataBlocks2 = PatchFlag2::DO_BEFORE | PatchFlag2::DO_AFTER |
                            PatchFlag2::INSTALLER_STRINGS | PatchFlag2::TEMP_DIR |
                            PatchFlag2::HEADER_STRINGS | PatchFlag2::PACKED_STRINGS;

/// FileKeyBlock selector bits.
constexpr u8 SelectorRootKey = 0x01;
constexpr u8 SelectorFirstScript = 0x02;

constexpr u32 ReservedHeaderWord = 0;
constexpr u8 LengthEscape = 0xFF;

// The password scrambling: an exclusive OR with a byte that depends on the position.
constexpr u8 ScrambleBase = 0xA5;
constexpr u8 ScrambleStep = 0x3B;

std::vector<FNString> InstallerStrings() {
    const auto& msi = settings::Process.MsiInfo;
    std::vector<FNString> strings;
    if (!msi[0]) {
        return strings;
    }
    // A gap before a given string is stored as an empty string, so that the count stays true.
    const std::size_t count = msi[2] ? 3 : msi[1] ? 2 : 1;
    for (std::size_t i = 0; i < count; ++i) {
        strings.push_back(msi[i].value_or(FNString()));
    }
    return strings;
}

std::vector<FNString> HeaderStrings() {
    const auto& given = settings::Process.HeaderStrings;
    std::vector<FNString> strings;
    if (given[0]) {
        strings.push_back(*given[0]);
        if (given[1]) {
            strings.push_back(*given[1]);
        }
    }
    return strings;
}

std::vector<settings::SystemDescription> HeaderSystems() {
    std::vector<settings::SystemDescription> systems;
    for (u16 index = 0; index < settings::SystemCount(); ++index) {
        const settings::SystemRecord record = settings::LoadSystemRecord(index);
        if (!HasAny(record.SystemFlags, settings::SystemFlag::DROPPED)) {
            systems.push_back(record.System);
        }
    }
    return systems;
}

std::vector<FNString> HeaderDirectories() {
    std::vector<FNString> names;
    for (u16 id = 0; id < settings::DirectoryCount(); ++id) {
        names.push_back(settings::DirectoryName(id));
    }
    return names;
}

u16 Flags2For(const PatchFileHeader& header, bool packedStrings) {
    u16 flags2 = static_cast<u16>(settings::Process.PatchFlags2 & ~DataBlocks2);
    SetBits(flags2, PatchFlag2::ENTRY_COUNT);
    SetBits(flags2, PatchFlag2::PACKED_STRINGS, packedStrings);
    SetBits(flags2, PatchFlag2::DO_BEFORE, header.GlobalDoBefore != settings::NoPoolString);
    SetBits(flags2, PatchFlag2::DO_AFTER, header.GlobalDoAfter != settings::NoPoolString);
    SetBits(flags2, PatchFlag2::INSTALLER_STRINGS, !header.MsiInfo.empty());
    SetBits(flags2, PatchFlag2::HEADER_STRINGS, !header.HeaderStrings.empty());
    SetBits(flags2, PatchFlag2::TEMP_DIR, !header.TempDir.empty());
    return flags2;
}

void AppendKey(ByteBuffer& out, const settings::Key& key, const FileForms& forms) {
    AppendLittle<u16>(out, key.Base);
    AppendLittle<u16>(out, static_cast<u16>(key.Root));
    AppendString(out, key.Args[0], forms);
    AppendString(out, key.Args[1], forms);
    if (key.Root == settings::KeyRoot::INI) {
        AppendString(out, key.Args[2], forms);
    }
}

void AppendScript(ByteBuffer& out, const settings::CompiledScript& script) {
    util::AppendNumber(out, static_cast<i32>(script.ScriptLineCount));
    util::AppendNumber(out, static_cast<i32>(script.Code.size()));
    util::AppendBytes(out, script.Code);
}

void AppendKeyBlock(ByteBuffer& out, const settings::FileKeyBlock& block, const FileForms& forms) {
    const bool hasKey = block.RootKey.Root != settings::KeyRoot::NONE;
    const bool hasFirst = !block.PreRegScript.Code.empty();
    out.push_back(
        static_cast<u8>((hasFirst ? SelectorFirstScript : 0) | (hasKey ? SelectorRootKey : 0)));
    if (hasFirst) {
        AppendScript(out, block.PreRegScript);
    }
    if (hasKey) {
        AppendKey(out, block.RootKey, forms);
    }
    AppendScript(out, block.RegScript);
}

void AppendStringList(ByteBuffer& out, const std::vector<FNString>& list, std::string_view what,
                      const FileForms& forms) {
    AppendListCount(out, list.size(), what);
    for (const FNString& text : list) {
        AppendString(out, text, forms);
    }
}

void AppendSystems(ByteBuffer& out, const PatchFileHeader& header, const FileForms& forms) {
    AppendListCount(out, header.Systems.size(), "systems");
    for (const settings::SystemDescription& system : header.Systems) {
        AppendString(out, system.Tag, forms);
        AppendString(out, system.Name, forms);
        AppendLittle<u16>(out, system.Base);
        if (HasAny(header.Flags2, PatchFlag2::KEY_BLOCK)) {
            const bool hasKey = system.Lookup.Root != settings::KeyRoot::NONE;
            out.push_back(hasKey ? 1 : 0);
            if (hasKey) {
                AppendKey(out, system.Lookup, forms);
            }
        }
    }
}

void AppendPassword(ByteBuffer& out, FNStringView password) {
    const std::string narrow = util::FNtoNarrow(password);
    // The statement that sets it takes a word, which is far shorter.
    util::Require(narrow.size() < MaxPasswordBytes, Module);
    const std::size_t length = narrow.size() + 1;
    if (length < LengthEscape) {
        out.push_back(static_cast<u8>(length));
    } else {
        out.push_back(LengthEscape);
        AppendLittle<u16>(out, static_cast<u16>(length));
    }
    for (std::size_t i = 0; i < length; ++i) {
        const u8 byte = i < narrow.size() ? static_cast<u8>(narrow[i]) : 0;
        out.push_back(ScramblePasswordByte(byte, i));
    }
}

void AppendFixedPart(ByteBuffer& out, const PatchFileHeader& header) {
    AppendLittle<u16>(out, PatchMagic);
    AppendLittle<u16>(out, header.Version);
    AppendLittle<u16>(out, header.Flags);
    if (HasAny(header.Flags, PatchFlag::EXT_FLAGS)) {
        AppendLittle<u32>(out, header.ExtFlags);
    }
    AppendLittle<u16>(out, header.Behaviour);
    if (header.Version >= Level::BEHAVIOUR2) {
        AppendLittle<u16>(out, header.Behaviour2);
    }
    AppendLittle<u32>(out, header.Totals.MaxEntryAmount);
    AppendLittle<u32>(out, header.Totals.SumEntryAmount);
    if (header.Version >= Level::INSTALLER_STRINGS) {
        AppendLittle<u32>(out, header.Totals.SumEntryAmount2);
    }
    AppendLittle<u16>(out, header.DefaultValue44);
    AppendLittle<u16>(out, 0);
    AppendLittle<u16>(out, header.Flags2);
    if (HasAny(header.Flags2, PatchFlag2::ENTRY_COUNT)) {
        AppendLittle<u32>(out, header.Totals.EntryCount);
    }
    AppendLittle<u32>(out, ReservedHeaderWord);
}

void AppendBlocks(ByteBuffer& out, const PatchFileHeader& header, const FileForms& forms) {
    const u16 flags = header.Flags;
    const u16 flags2 = header.Flags2;
    if (HasAny(flags, PatchFlag::BACKUP_DIR)) {
        AppendString(out, header.BackupDir, forms);
    }
    if (HasAny(flags2, PatchFlag2::KEY_BLOCK)) {
        AppendKeyBlock(out, header.KeyBlock, forms);
    }
    if (HasAny(flags2, PatchFlag2::DO_BEFORE)) {
        AppendPoolString(out, header.GlobalDoBefore, forms);
    }
    if (HasAny(flags2, PatchFlag2::DO_AFTER)) {
        AppendPoolString(out, header.GlobalDoAfter, forms);
    }
    if (HasAny(flags2, PatchFlag2::INSTALLER_STRINGS)) {
        AppendStringList(out, header.MsiInfo, "installer strings", forms);
    }
    if (HasAny(flags2, PatchFlag2::HEADER_STRINGS)) {
        AppendStringList(out, header.HeaderStrings, "header strings", forms);
    }
    if (HasAny(flags2, PatchFlag2::TEMP_DIR)) {
        AppendString(out, header.TempDir, forms);
    }
    if (HasAny(flags, PatchFlag::SYSTEMS)) {
        AppendSystems(out, header, forms);
    }
    if (HasAny(flags, PatchFlag::DIRECTORIES)) {
        AppendStringList(out, header.DirectoryNames, "directories", forms);
    }
    if (HasAny(flags, PatchFlag::COMMENTS)) {
        AppendStringList(out, header.Comments, "comments", forms);
    }
    if (HasAny(flags, PatchFlag::PASSWORD)) {
        AppendPassword(out, header.Password);
    }
}

}  // namespace

u8 ScramblePasswordByte(u8 byte, std::size_t position) {
    return static_cast<u8>(byte ^ static_cast<u8>(ScrambleBase + ScrambleStep * position));
}

u8 UnscramblePasswordByte(u8 byte, std::size_t position) {
    return ScramblePasswordByte(byte, position);
}

PatchFileHeader BuildPatchHeader() {
    settings::CallOptions& call = settings::Call;
    const settings::ProcessOptions& process = settings::Process;
    call.PatchFormat = std::min(call.PatchFormat, Level::LATEST);
    if (call.PatchFormat == Level::OLD_LAYOUT) {
        ++call.PatchFormat;
    }

    PatchFileHeader header;
    header.Version = static_cast<u16>(call.PatchFormat);
    // The reader finds the long-names bit in ExtFlags only when Flags announce them.
    header.Flags = call.PatchFlags | PatchFlag::EXT_FLAGS;
    header.ExtFlags = call.ExtFlags;
    SetBits(header.ExtFlags, settings::ExtFlag::LONG_NAMES, call.LongNamesInPatch);
    header.Behaviour = call.DefaultBehaviour;
    header.Behaviour2 = process.DefaultBehaviour2;
    header.DefaultValue44 = call.DefaultValue44;
    header.Totals = call.Totals;
    header.GlobalDoBefore = call.GlobalDoBefore;
    header.GlobalDoAfter = call.GlobalDoAfter;
    header.MsiInfo = InstallerStrings();
    header.HeaderStrings = HeaderStrings();
    header.TempDir = process.TempDir.value_or(FNString());
    header.Flags2 = Flags2For(header, call.PackedStrings);
    header.KeyBlock = call.HeaderSubBlock;
    if (HasAny(header.Flags, PatchFlag::SYSTEMS)) {
        header.Systems = HeaderSystems();
    }
    if (HasAny(header.Flags, PatchFlag::BACKUP_DIR)) {
        header.BackupDir = process.BackupDir;
    }
    if (HasAny(header.Flags, PatchFlag::DIRECTORIES)) {
        header.DirectoryNames = HeaderDirectories();
    }
    if (HasAny(header.Flags, PatchFlag::COMMENTS)) {
        header.Comments = settings::Comments();
    }
    if (HasAny(header.Flags, PatchFlag::PASSWORD)) {
        header.Password = call.Password;
    }
    return header;
}

ByteBuffer EncodePatchHeader(PatchFileHeader& header) {
    if (header.Version < Level::KEY_BLOCK) {
        ClearBits(header.Flags2, BlocksFrom500);
    }
    if (header.Version < Level::INSTALLER_STRINGS) {
        ClearBits(header.Flags2, BlocksFrom650);
    }
    const FileForms forms{.Level = header.Version,
                          .Strings = HasAny(header.Flags2, PatchFlag2::PACKED_STRINGS)
                                         ? util::StringForm::WIDE
                                         : util::StringForm::NARROW,
                          .LongNames = HasAny(header.ExtFlags, settings::ExtFlag::LONG_NAMES)};
    ByteBuffer out;
    AppendFixedPart(out, header);
    AppendBlocks(out, header, forms);
    return out;
}

TotalsOffsets TotalsOffsetsOf(u32 level, u16 flags, u16 flags2) {
    const u32 ext = HasAny(flags, PatchFlag::EXT_FLAGS) ? sizeof(u32) : 0;
    const u32 behaviour2 = level >= Level::BEHAVIOUR2 ? sizeof(u16) : 0;
    const u32 sum2 = level >= Level::INSTALLER_STRINGS ? sizeof(u32) : 0;
    // magic, level, Flags, ExtFlags, Behaviour, Behaviour2
    const u32 max = 3 * sizeof(u16) + ext + sizeof(u16) + behaviour2;
    // MaxEntryAmount, SumEntryAmount, SumEntryAmount2, DefaultValue44, reserved, Flags2
    const u32 count = max + 2 * sizeof(u32) + sum2 + 3 * sizeof(u16);
    return {.MaxEntryAmount = max,
            .EntryCount = HasAny(flags2, PatchFlag2::ENTRY_COUNT) ? count : 0};
}

bool RewriteTotals(util::Stream& file, u32 level, u16 flags, u16 flags2,
                   const settings::PatchTotals& totals) {
    const TotalsOffsets offsets = TotalsOffsetsOf(level, flags, flags2);
    ByteBuffer sums;
    AppendLittle<u32>(sums, totals.MaxEntryAmount);
    AppendLittle<u32>(sums, totals.SumEntryAmount);
    if (level >= Level::INSTALLER_STRINGS) {
        AppendLittle<u32>(sums, totals.SumEntryAmount2);
    }
    if (!file.Seek(offsets.MaxEntryAmount) || !file.Write(sums)) {
        return false;
    }
    if (offsets.EntryCount != 0) {
        ByteBuffer count;
        AppendLittle<u32>(count, totals.EntryCount);
        return file.Seek(offsets.EntryCount) && file.Write(count);
    }
    return true;
}

}  // namespace kolvane::patchfile
