// The reader of existing patch files, which are not trusted.
//
// All bytes come through one cursor over the file. A record is read from the cursor's position to
// its end; a read that the file cannot satisfy, and any count, length or index that does not fit
// the file or the lists it selects from, throws Damaged, which the record's reader turns into
// warning 21. Nothing is allocated for a count before the count has been checked against the
// bytes that are left, and nothing is sought outside the file. After each record the file stands
// exactly after it.
#include "patchfile/reader.h"

#include "patchfile/header_writer.h"
#include "settings/string_pool.h"
#include "util/encoding.h"
#include "util/file_system.h"
#include "util/messages.h"
#include "util/path.h"

namespace kolvane::patchfile {

namespace {

namespace Level = settings::Level;
using settings::NEW;
using settings::OLD;
using settings::Side;
using util::StringForm;
namespace PatchFlag = settings::PatchFlag;
namespace PatchFlag2 = settings::PatchFlag2;
namespace Behaviour = settings::BehaviourBit;

constexpr std::size_t ReadPieceSize = 512;
constexpr u32 TypeShift = 12;
constexpr u16 VersionKindBits = 0x000F;
constexpr u8 ReadRangeFlag = 0x01;
constexpr std::size_t OldInputNameBytes = 13;
constexpr std::size_t ChecksumBytes = sizeof(util::FileChecksum);
constexpr std::size_t FileItemBytes = util::ShortNameCapacity + 20;
constexpr std::size_t LongNamePartBytes = 4 * sizeof(u16);
constexpr std::size_t MaxInstallerStrings = 3;
constexpr std::size_t MaxHeaderStrings = 2;
constexpr u8 LengthEscape = 0xFF;

// The level-210 header keeps its platform code in Flags bits 11-13, and a flag in bit 14 that is
// bit 13 today.
constexpr u16 OldPlatformBits = 0x3800;
constexpr int OldPlatformShift = 11;
constexpr u16 OldBit14 = 0x4000;
constexpr u16 OldKeptBits = 0x87FF;

/// The file cannot be what it claims to be.
struct Damaged {};

/// The least that an element of a list takes in the file.
constexpr std::size_t MinNumberBytes = 1;
constexpr std::size_t MinStringBytes(StringForm form) {
    return form == StringForm::WIDE ? 2 : 1;
}

class Cursor {
public:
    explicit Cursor(PatchReader& reader) : reader_(reader) {
        const std::optional<u64> size = reader.File.Size();
        if (!size) {
            throw Damaged{};
        }
        fileSize_ = *size;
        filePosition_ = reader.File.Position();
        stream_.Refill = [this] { return Refill(); };
    }

    const ImportForms& Forms() const { return reader_.Forms; }
    StringForm Strings() const {
        return reader_.Forms.PackedStrings ? StringForm::WIDE : StringForm::NARROW;
    }

    u64 Position() const { return filePosition_ - stream_.Data.size(); }
    u64 Left() const { return fileSize_ - Position(); }

    /// Fails unless `count` elements of at least `each` bytes can still follow.
    void NeedRoom(u64 count, u64 each) const {
        if (count * each > Left()) {
            throw Damaged{};
        }
    }

    void Read(MutableBytes destination) {
        if (!util::StreamRead(destination, stream_)) {
            throw Damaged{};
        }
    }
    void Skip(std::size_t count) {
        NeedRoom(count, 1);
        for (std::size_t i = 0; i < count; ++i) {
            Little<u8>();
        }
    }
    template <typename Number>
    Number Little() {
        const std::optional<Number> value = util::ReadLittle<Number>(stream_);
        if (!value) {
            throw Damaged{};
        }
        return *value;
    }
    i32 SignedNumber() {
        const std::optional<i32> value = util::DecodeNumber(stream_);
        if (!value) {
            throw Damaged{};
        }
        return *value;
    }
    /// A count, size or position: never negative.
    u32 Number() {
        const i32 value = SignedNumber();
        if (value < 0) {
            throw Damaged{};
        }
        return static_cast<u32>(value);
    }
    /// A count of elements that take at least `each` bytes.
    u32 Count(std::size_t each) {
        const u32 count = Number();
        NeedRoom(count, each);
        return count;
    }
    u16 ListCount(std::size_t each) {
        const u16 count = Little<u16>();
        NeedRoom(count, each);
        return count;
    }
    FNString String(std::size_t maxLength = MaxNameLength) {
        std::optional<FNString> text = util::ReadPackedString(stream_, Strings(), maxLength);
        if (!text) {
            throw Damaged{};
        }
        return std::move(*text);
    }

    /// Leaves the file just after what has been read.
    void Finish() {
        const u64 end = Position();
        stream_.Data = {};
        if (!reader_.File.Seek(end)) {
            throw Damaged{};
        }
        filePosition_ = end;
    }

private:
    kolvane::Bytes Refill() {
        if (!reader_.File.Seek(filePosition_)) {
            return {};
        }
        const std::size_t n = reader_.File.Read(buffer_);
        filePosition_ += n;
        return {buffer_, n};
    }

    PatchReader& reader_;
    util::ByteStream stream_;
    u8 buffer_[ReadPieceSize] = {};
    u64 fileSize_ = 0;
    u64 filePosition_ = 0;
};

void Refuse(const PatchReader& reader, util::Warning warning) {
    util::PrintFatalWarning(warning, {reader.Name});
}

/// Runs `read` on a fresh cursor; a damaged file is warning 21 and none.
template <typename Read>
auto Guarded(PatchReader& reader, Read&& read) -> decltype(read(std::declval<Cursor&>())) {
    try {
        Cursor cursor(reader);
        auto result = read(cursor);
        if (result) {
            cursor.Finish();
        }
        return result;
    } catch (const Damaged&) {
        Refuse(reader, util::WARN_PATCH_CORRUPTED);
        return std::nullopt;
    }
}

// ---- The header ----

settings::Key ReadKey(Cursor& in) {
    settings::Key key;
    key.Base = in.Little<u16>();
    key.Root = static_cast<settings::KeyRoot>(in.Little<u16>());
    key.Args[0] = in.String();
    key.Args[1] = in.String();
    if (key.Root == settings::KeyRoot::INI) {
        key.Args[2] = in.String();
    }
    return key;
}

settings::CompiledScript ReadScript(Cursor& in) {
    settings::CompiledScript script;
    script.ScriptLineCount = in.Number();
    const u32 length = in.Count(1);
    script.Code.resize(length);
    in.Read(script.Code);
    return script;
}

constexpr u8 SelectorRootKey = 0x01;
constexpr u8 SelectorFirstScript = 0x02;

settings::FileKeyBlock ReadKeyBlock(Cursor& in) {
    settings::FileKeyBlock block;
    const u8 selector = in.Little<u8>();
    if (HasAny(selector, SelectorFirstScript)) {
        block.PreRegScript = ReadScript(in);
    }
    if (HasAny(selector, SelectorRootKey)) {
        block.RootKey = ReadKey(in);
    }
    block.RegScript = ReadScript(in);
    return block;
}

std::vector<FNString> ReadStringList(Cursor& in, std::size_t most = UINT16_MAX) {
    const u16 count = in.ListCount(MinStringBytes(in.Strings()));
    if (count > most) {
        throw Damaged{};
    }
    std::vector<FNString> list;
    for (u16 i = 0; i < count; ++i) {
        list.push_back(in.String());
    }
    return list;
}

std::vector<settings::SystemDescription> ReadSystems(Cursor& in, bool withKeys) {
    const u16 count = in.ListCount(2 * MinStringBytes(in.Strings()) + sizeof(u16));
    std::vector<settings::SystemDescription> systems(count);
    for (settings::SystemDescription& system : systems) {
        system.Tag = in.String();
        system.Name = in.String();
        system.Base = in.Little<u16>();
        if (withKeys && in.Little<u8>() != 0) {
            system.Lookup = ReadKey(in);
        }
    }
    return systems;
}

FNString ReadPassword(Cursor& in) {
    std::size_t length = in.Little<u8>();
    if (length == LengthEscape) {
        length = in.Little<u16>();
    }
    if (length > MaxPasswordBytes) {
        throw Damaged{};
    }
    std::string bytes(length, '\0');
    in.Read({reinterpret_cast<u8*>(bytes.data()), length});
    std::string narrow;
    for (std::size_t i = 0; i < length; ++i) {
        const u8 byte = UnscramblePasswordByte(static_cast<u8>(bytes[i]), i);
        if (byte == 0) {
            break;
        }
        narrow.push_back(static_cast<char>(byte));
    }
    return util::NarrowToFN(narrow);
}

settings::PoolString ReadPoolText(Cursor& in) {
    const FNString text = in.String(settings::MaxPoolStringLength);
    return text.empty() ? settings::NoPoolString : settings::AddPoolString(text);
}

/// What the header's fixed part holds; false with the warning given when the file is refused.
bool ReadFixedPart(PatchReader& reader, Cursor& in, PatchFileHeader& header) {
    if (in.Little<u16>() != PatchMagic) {
        Refuse(reader, util::WARN_NOT_A_PATCH);
        return false;
    }
    header.Version = in.Little<u16>();
    if (header.Version > Level::LATEST) {
        Refuse(reader, util::WARN_PATCH_VERSION);
        return false;
    }
    const u16 storedFlags = in.Little<u16>();
    ImportForms& forms = reader.Forms;
    forms = ImportForms{};
    forms.Version = header.Version;
    forms.OldFormat = header.Version == Level::OLD_LAYOUT;
    if (forms.OldFormat) {
        header.ExtFlags = (storedFlags & OldPlatformBits) >> OldPlatformShift;
        header.Flags = static_cast<u16>((storedFlags & OldKeptBits) |
                                        (HasAny(storedFlags, OldBit14) ? OldBit14 >> 1 : 0));
    } else {
        header.Flags = storedFlags;
        header.ExtFlags = HasAny(storedFlags, PatchFlag::EXT_FLAGS) ? in.Little<u32>() : 0;
    }
    if ((header.ExtFlags & settings::ExtFlag::PLATFORM) != 0) {
        Refuse(reader, util::WARN_WRONG_PLATFORM);
        return false;
    }
    forms.LongNames = HasAny(header.ExtFlags, settings::ExtFlag::LONG_NAMES);
    header.Behaviour = in.Little<u16>();
    if (header.Version >= Level::BEHAVIOUR2) {
        header.Behaviour2 = in.Little<u16>();
    }
    header.Totals.MaxEntryAmount = in.Little<u32>();
    header.Totals.SumEntryAmount = in.Little<u32>();
    if (header.Version >= Level::INSTALLER_STRINGS) {
        header.Totals.SumEntryAmount2 = in.Little<u32>();
    }
    header.DefaultValue44 = in.Little<u16>();
    in.Skip(sizeof(u16));
    header.Flags2 = in.Little<u16>();
    if (HasAny(header.Flags2, PatchFlag2::ENTRY_COUNT)) {
        header.Totals.EntryCount = in.Little<u32>();
    }
    forms.PackedStrings = HasAny(header.Flags2, PatchFlag2::PACKED_STRINGS);
    in.Skip(sizeof(u32));
    return true;
}

void ReadBlocks(Cursor& in, PatchFileHeader& header) {
    const u16 flags = header.Flags;
    const u16 flags2 = header.Flags2;
    if (HasAny(flags, PatchFlag::BACKUP_DIR)) {
        header.BackupDir = in.String();
    }
    if (HasAny(flags2, PatchFlag2::KEY_BLOCK)) {
        header.KeyBlock = ReadKeyBlock(in);
    }
    if (HasAny(flags2, PatchFlag2::DO_BEFORE)) {
        header.GlobalDoBefore = ReadPoolText(in);
    }
    if (HasAny(flags2, PatchFlag2::DO_AFTER)) {
        header.GlobalDoAfter = ReadPoolText(in);
    }
    if (HasAny(flags2, PatchFlag2::INSTALLER_STRINGS)) {
        header.MsiInfo = ReadStringList(in, MaxInstallerStrings);
    }
    if (HasAny(flags2, PatchFlag2::HEADER_STRINGS)) {
        header.HeaderStrings = ReadStringList(in, MaxHeaderStrings);
    }
    if (HasAny(flags2, PatchFlag2::TEMP_DIR)) {
        header.TempDir = in.String();
    }
    if (HasAny(flags, PatchFlag::SYSTEMS)) {
        header.Systems = ReadSystems(in, HasAny(flags2, PatchFlag2::KEY_BLOCK));
    }
    if (HasAny(flags, PatchFlag::DIRECTORIES)) {
        header.DirectoryNames = ReadStringList(in);
    }
    if (HasAny(flags, PatchFlag::COMMENTS)) {
        header.Comments = ReadStringList(in);
    }
    if (HasAny(flags, PatchFlag::PASSWORD)) {
        header.Password = ReadPassword(in);
    }
}

/// The file's installer strings, header strings and TempDir become those of the process.
void TakeOverProcessStrings(const PatchFileHeader& header) {
    settings::ProcessOptions& process = settings::Process;
    if (HasAny(header.Flags2, PatchFlag2::INSTALLER_STRINGS)) {
        SetBits(process.PatchFlags2, PatchFlag2::INSTALLER_STRINGS);
        for (std::size_t i = 0; i < process.MsiInfo.size(); ++i) {
            process.MsiInfo[i] = i < header.MsiInfo.size()
                                     ? std::optional<FNString>(header.MsiInfo[i])
                                     : std::nullopt;
        }
    }
    if (HasAny(header.Flags2, PatchFlag2::HEADER_STRINGS)) {
        SetBits(process.PatchFlags2, PatchFlag2::HEADER_STRINGS);
        for (std::size_t i = 0; i < process.HeaderStrings.size(); ++i) {
            process.HeaderStrings[i] = i < header.HeaderStrings.size()
                                           ? std::optional<FNString>(header.HeaderStrings[i])
                                           : std::nullopt;
        }
    }
    if (HasAny(header.Flags2, PatchFlag2::TEMP_DIR)) {
        SetBits(process.PatchFlags2, PatchFlag2::TEMP_DIR);
        process.TempDir = header.TempDir;
    }
}

// ---- Entries and version records ----

/// A directory or system index: inside its list, or none.
u32 ReadIndex(Cursor& in, u16 listLength) {
    const u32 index = in.Number();
    if (index >= listLength && index != settings::NoIndex) {
        throw Damaged{};
    }
    return index;
}

FNString ReadInputName(Cursor& in, bool asString) {
    if (asString) {
        return in.String();
    }
    char name[OldInputNameBytes] = {};
    in.Read({reinterpret_cast<u8*>(name), sizeof name});
    return util::OemToFN(std::string(name, strnlen(name, sizeof name)));
}

void ReadRanges(Cursor& in, EntryBody& body, bool inputStrings) {
    for (const Side side : settings::BothSides) {
        const u32 count = in.Count(3 * MinNumberBytes + (side == NEW ? 1 : 0));
        body.Ranges[side].resize(count);
        for (ByteRangeItem& range : body.Ranges[side]) {
            range.FileIndex = in.Number();
            range.Position = in.Number();
            range.Length = in.Number();
            if (side == NEW) {
                range.IsRead = HasAny(in.Little<u8>(), ReadRangeFlag);
                if (range.IsRead) {
                    range.InputFile = ReadInputName(in, inputStrings);
                    range.InputPosition = in.Number();
                }
            }
        }
    }
}

util::FileChecksum ReadChecksum(Cursor& in) {
    util::FileChecksum checksum;
    checksum.Phase31 = in.Little<u8>();
    checksum.Phase30 = in.Little<u8>();
    checksum.Reg31 = in.Little<u32>();
    checksum.Reg30 = in.Little<u32>();
    return checksum;
}

FileItem ReadFileItem(Cursor& in) {
    FileItem item;
    char name[util::ShortNameCapacity] = {};
    in.Read({reinterpret_cast<u8*>(name), sizeof name});
    item.Name.assign(name, strnlen(name, sizeof name));
    item.Attributes = in.Little<u16>();
    item.Size = in.Little<u32>();
    item.Written.Date = in.Little<u16>();
    item.Written.Time = in.Little<u16>();
    item.Checksum = ReadChecksum(in);
    return item;
}

void ReadLongNamePart(Cursor& in, FileItem& item) {
    item.Created.Date = in.Little<u16>();
    item.Created.Time = in.Little<u16>();
    item.Accessed.Date = in.Little<u16>();
    item.Accessed.Time = in.Little<u16>();
    item.LongName = in.String();
}

/// The long-name part as this build keeps it, whatever the file has.
void ReadLongNames(Cursor& in, FileItem& item) {
    const bool fileHas = in.Forms().LongNames;
    const bool buildKeeps = settings::Call.LongNamesInPatch;
    if (fileHas) {
        FileItem read;
        ReadLongNamePart(in, read);
        if (buildKeeps) {
            item.Created = read.Created;
            item.Accessed = read.Accessed;
            item.LongName = std::move(read.LongName);
        }
    } else if (buildKeeps) {
        item.Created = item.Written;
        item.Accessed = item.Written;
        item.LongName = util::OemToFN(item.Name);
    }
}

std::size_t MinItemBytes(const Cursor& in, EntryType type) {
    const std::size_t itemBytes = type == EntryType::PATCH_TEMP
                                      ? MinStringBytes(in.Strings()) + MinNumberBytes
                                      : FileItemBytes;
    return itemBytes +
           (in.Forms().LongNames ? LongNamePartBytes + MinStringBytes(in.Strings()) : 0);
}

void ReadItems(Cursor& in, std::vector<FileItem>& items, EntryType type) {
    for (FileItem& item : items) {
        if (type == EntryType::PATCH_TEMP) {
            item.Name = util::FNtoOem(in.String());
            item.Size = in.Number();
        } else {
            item = ReadFileItem(in);
        }
        ReadLongNames(in, item);
    }
}

/// The number of files of each side that a record stores.
settings::PerSide<u32> FileCounts(const EntryBody& body) {
    return {static_cast<u32>(body.FileItems[OLD].size()),
            static_cast<u32>(body.FileItems[NEW].size())};
}

void ReadFirstDifferences(Cursor& in, EntryBody& body, const settings::PerSide<u32>& fileCounts) {
    const u32 count = in.Count(5 * MinNumberBytes);
    body.FirstDifferences.resize(count);
    const u32 oldCount = fileCounts[OLD];
    const u32 newCount = fileCounts[NEW];
    for (FirstDifference& difference : body.FirstDifferences) {
        difference.Offset = in.Number();
        difference.OldFileIndex = in.Number();
        difference.OldByte = in.Little<u8>();
        difference.NewFileIndex = in.Number();
        difference.NewByte = in.Little<u8>();
        if (difference.OldFileIndex >= oldCount || difference.NewFileIndex >= newCount) {
            throw Damaged{};
        }
    }
}

/// Each range must belong to a file of its side; the record's data must lie within the file.
void CheckBody(const Cursor& in, const EntryBody& body, const settings::PerSide<u32>& fileCounts) {
    for (const Side side : settings::BothSides) {
        for (const ByteRangeItem& range : body.Ranges[side]) {
            if (range.FileIndex >= fileCounts[side]) {
                throw Damaged{};
            }
        }
    }
    in.NeedRoom(body.StoredLength, 1);
}

void ReadLengths(Cursor& in, EntryBody& body) {
    body.DataLength = in.Little<u32>();
    body.StoredLength = in.Little<u32>();
}

/// Counts of a side, read before the items: checked and made room for.
void SizeSide(Cursor& in, EntryBody& body, Side side, u32 count, EntryType type) {
    in.NeedRoom(count, MinItemBytes(in, type));
    body.FileItems[side].resize(count);
}

void ReadEntryTail(Cursor& in, PatchEntryRecord& entry) {
    EntryBody& body = entry.Body;
    switch (entry.Type) {
        case EntryType::PATCH_ADD:
        case EntryType::PATCH_TEMP:
            SizeSide(in, body, NEW, in.Number(), entry.Type);
            ReadLengths(in, body);
            break;
        case EntryType::PATCH_DELETE:
            SizeSide(in, body, OLD, in.Number(), entry.Type);
            break;
        case EntryType::PATCH_MODIFY: {
            body.ChangeFlags = in.Little<u16>();
            const u32 oldCount = in.Number();
            const u32 newCount = in.Number();
            in.NeedRoom(u64{oldCount} + newCount, MinItemBytes(in, entry.Type));
            SizeSide(in, body, OLD, oldCount, entry.Type);
            SizeSide(in, body, NEW, newCount, entry.Type);
            ReadLengths(in, body);
            break;
        }
        default:
            throw Damaged{};
    }
    for (const Side side : settings::BothSides) {
        ReadItems(in, body.FileItems[side], entry.Type);
    }
    if (entry.Type == EntryType::PATCH_MODIFY &&
        HasAny(body.ChangeFlags, PairFlag::FIRST_DIFFERENCES)) {
        ReadFirstDifferences(in, body, FileCounts(body));
    }
}

/// Named after its first file, new side first; every file's name must be a valid path.
FNString NameFromFiles(const EntryBody& body) {
    const bool longNames = settings::Call.LongNamesInPatch;
    std::optional<FNString> first;
    for (const Side side : {NEW, OLD}) {
        for (const FileItem& item : body.FileItems[side]) {
            const FNString name = longNames ? item.LongName : util::OemToFN(item.Name);
            const std::optional<util::AnalyzedPath> parsed = util::ParsePath(name);
            if (!parsed) {
                throw Damaged{};
            }
            if (!first) {
                first = parsed->Text;
            }
        }
    }
    if (!first) {
        throw Damaged{};
    }
    return *first;
}

settings::PoolString ReadCommand(Cursor& in, EntryCommands commands) {
    if (commands == EntryCommands::POOL) {
        return ReadPoolText(in);
    }
    in.String(settings::MaxPoolStringLength);
    return settings::NoPoolString;
}

void ReadCommands(Cursor& in, EntryBody& body, EntryCommands commands) {
    body.DoBefore = ReadCommand(in, commands);
    body.DoAfter = ReadCommand(in, commands);
}

std::optional<PatchEntryRecord> ReadEntry(Cursor& in, EntryCommands commands) {
    const ImportForms& forms = in.Forms();
    PatchEntryRecord entry;
    entry.FilePosition = static_cast<u32>(in.Position());
    const u16 word = in.Little<u16>();
    entry.Type = static_cast<EntryType>(word >> TypeShift);
    entry.EntryFlags = word & ((1u << TypeShift) - 1);
    if (forms.OldFormat) {
        // Bit 7 meant something else then, and no SystemIndex follows it.
        ClearBits(entry.EntryFlags, EntryFlag::SYSTEM);
    }
    if (entry.Type == EntryType::PATCH_END) {
        return entry;
    }
    if (entry.Type < EntryType::PATCH_ADD || entry.Type > EntryType::PATCH_TEMP) {
        throw Damaged{};
    }
    const u16 flags = entry.EntryFlags;
    if (HasAny(flags, EntryFlag::BEHAVIOUR)) {
        entry.EntryFlags2 = in.Little<u16>();
    }
    if (HasAny(flags, EntryFlag::BEHAVIOUR2)) {
        entry.Behaviour2 = in.Little<u16>();
    }
    if (HasAny(flags, EntryFlag::NAME)) {
        entry.EntryName = in.String();
    }
    if (HasAny(entry.EntryFlags2, Behaviour::DIRECTORY_KIND)) {
        entry.DirId = ReadIndex(in, forms.DirectoryCount);
        entry.DirIdLong = entry.DirId;
        if (forms.LongNames) {
            const u32 dirIdLong = ReadIndex(in, forms.DirectoryCount);
            if (settings::Call.LongNamesInPatch) {
                entry.DirIdLong = dirIdLong;
            }
        }
    }
    if (HasAny(flags, EntryFlag::SYSTEM)) {
        entry.SystemIndex = ReadIndex(in, forms.SystemCount);
    }
    if (HasAny(flags, EntryFlag::VALUE44)) {
        entry.Value44 = in.Little<u16>();
    }
    if (entry.Type == EntryType::PATCH_HISTORY) {
        entry.HistoryLength = in.Little<u32>();
        entry.VersionCount = in.Little<u16>();
        in.Skip(ReservedEntryBytes);
        in.NeedRoom(entry.HistoryLength, 1);
        return entry;
    }
    if (HasAny(flags, EntryFlag::COMMANDS)) {
        ReadCommands(in, entry.Body, commands);
    }
    if (HasAny(flags, EntryFlag::RANGES)) {
        ReadRanges(in, entry.Body, HasAny(flags, EntryFlag::INPUT_STRINGS));
    }
    if (HasAny(entry.EntryFlags2, Behaviour::MEMBERSHIP)) {
        entry.Body.Value48 = in.Little<u32>();
    }
    in.Skip(ReservedEntryBytes);
    ReadEntryTail(in, entry);
    CheckBody(in, entry.Body, FileCounts(entry.Body));
    if (!HasAny(flags, EntryFlag::NAME)) {
        entry.EntryName = NameFromFiles(entry.Body);
    }
    return entry;
}

std::optional<PatchVersionRecord> ReadVersion(Cursor& in, VersionChain& chain) {
    PatchVersionRecord record;
    record.VersionFlags = in.Little<u16>();
    const u16 flags = record.VersionFlags;
    record.Kind = static_cast<EntryType>(flags & VersionKindBits);
    EntryBody& body = record.Body;
    if (HasAny(flags, VersionFlag::COMMANDS)) {
        ReadCommands(in, body, EntryCommands::POOL);
    }
    if (HasAny(flags, VersionFlag::RANGES)) {
        ReadRanges(in, body, HasAny(flags, VersionFlag::INPUT_STRINGS));
    }
    if (HasAny(flags, VersionFlag::VALUE48)) {
        body.Value48 = in.Little<u32>();
    }
    const bool laterModify = record.Kind == EntryType::PATCH_MODIFY && chain.RecordCount > 0;
    switch (record.Kind) {
        case EntryType::PATCH_ADD:
            SizeSide(in, body, NEW, in.Number(), record.Kind);
            ReadLengths(in, body);
            break;
        case EntryType::PATCH_DELETE:
            SizeSide(in, body, OLD, in.Number(), record.Kind);
            break;
        case EntryType::PATCH_MODIFY: {
            body.ChangeFlags = in.Little<u16>();
            const u32 oldCount = laterModify ? 0 : in.Number();
            SizeSide(in, body, OLD, oldCount, record.Kind);
            SizeSide(in, body, NEW, in.Number(), record.Kind);
            ReadLengths(in, body);
            break;
        }
        default:
            throw Damaged{};
    }
    if (laterModify && HasAny(flags, VersionFlag::OLD_CHECKSUMS)) {
        in.NeedRoom(chain.HistoryOldCount, ChecksumBytes);
        body.FileItems[OLD].resize(chain.HistoryOldCount);
        for (FileItem& item : body.FileItems[OLD]) {
            item.Checksum = ReadChecksum(in);
        }
        ReadItems(in, body.FileItems[NEW], record.Kind);
    } else {
        for (const Side side : settings::BothSides) {
            ReadItems(in, body.FileItems[side], record.Kind);
        }
    }
    // A later modify record has the old files of the chain, whether it stores them or not.
    settings::PerSide<u32> fileCounts = FileCounts(body);
    if (laterModify) {
        fileCounts[OLD] = chain.HistoryOldCount;
    }
    if (record.Kind == EntryType::PATCH_MODIFY &&
        HasAny(body.ChangeFlags, PairFlag::FIRST_DIFFERENCES)) {
        ReadFirstDifferences(in, body, fileCounts);
    }
    CheckBody(in, body, fileCounts);
    AdvanceChain(chain, record);
    return record;
}

}  // namespace

std::optional<PatchFileHeader> ReadPatchFileHeader(PatchReader& reader) {
    std::optional<PatchFileHeader> header = Guarded(reader, [&](Cursor& in) {
        std::optional<PatchFileHeader> read(std::in_place);
        if (!ReadFixedPart(reader, in, *read)) {
            return std::optional<PatchFileHeader>();
        }
        ReadBlocks(in, *read);
        return read;
    });
    if (header) {
        reader.Forms.DirectoryCount = static_cast<u16>(header->DirectoryNames.size());
        reader.Forms.SystemCount = static_cast<u16>(header->Systems.size());
        TakeOverProcessStrings(*header);
    }
    return header;
}

std::optional<PatchEntryRecord> ReadPatchFileEntry(PatchReader& reader, EntryCommands commands) {
    return Guarded(reader, [&](Cursor& in) { return ReadEntry(in, commands); });
}

std::optional<PatchVersionRecord> ReadPatchSubRecord(PatchReader& reader, VersionChain& chain) {
    return Guarded(reader, [&](Cursor& in) {
        // The chain moves on only when the record was read whole.
        VersionChain next = chain;
        std::optional<PatchVersionRecord> record = ReadVersion(in, next);
        chain = next;
        return record;
    });
}

namespace {

bool SkipData(PatchReader& reader, u64 length) {
    const u64 position = reader.File.Position();
    const std::optional<u64> size = reader.File.Size();
    if (!size || length > *size - std::min(position, *size) ||
        !reader.File.Seek(position + length)) {
        Refuse(reader, util::WARN_PATCH_CORRUPTED);
        return false;
    }
    return true;
}

}  // namespace

bool SkipEntryData(PatchReader& reader, const PatchEntryRecord& entry) {
    return SkipData(reader, entry.Type == EntryType::PATCH_HISTORY ? entry.HistoryLength
                                                                   : entry.Body.StoredLength);
}

bool SkipVersionData(PatchReader& reader, const PatchVersionRecord& record) {
    return SkipData(reader, record.Body.StoredLength);
}

}  // namespace kolvane::patchfile
