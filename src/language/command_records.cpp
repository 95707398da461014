#include "language/command_records.h"

#include <limits>

#include "settings/options.h"
#include "util/messages.h"

namespace kolvane::language {

CommandStreams Commands;

namespace {

constexpr std::string_view Module = "BUILD/PARSE_IN";
constexpr u8 Filler = 0;

void PutBytes(swapix::SXObject& stream, const void* bytes, u32 length) {
    swapix::SXWrite(stream, bytes, stream.Size, length);
}

template <typename Number>
void Put(swapix::SXObject& stream, Number value) {
    u8 bytes[sizeof value];
    StoreLittle(bytes, value);
    PutBytes(stream, bytes, sizeof bytes);
}

void PutFillerToEven(swapix::SXObject& stream) {
    if (stream.Size % 2 != 0) {
        Put(stream, Filler);
    }
}

void PutWideText(swapix::SXObject& stream, FNStringView text) {
    for (const FNCHAR c : text) {
        Put(stream, static_cast<u16>(c));
    }
    Put(stream, u16{0});
}

void PutNames(swapix::SXObject& stream, std::span<const FNString> names) {
    for (const FNString& name : names) {
        PutWideText(stream, name);
    }
}

u16 CountOf(std::span<const FNString> names) {
    // A name list holds at most one name per word of a command file line, and lines are bounded,
    // but a list may continue over many lines.
    util::Require(names.size() <= std::numeric_limits<u16>::max(), Module);
    return static_cast<u16>(names.size());
}

swapix::SXObject& TargetStream() {
    return settings::Block.InsideFileBlock ? Commands.BlockStream : Commands.CommandStream;
}

void PutByteHandlingSlot(swapix::SXObject& stream) {
    Put(stream, static_cast<u8>(CommandRecordType::BYTE_HANDLING_SLOT));
    ++stream.RecordCount;
    Commands.ByteHandlingSlotPos = stream.Size;
    const settings::ByteHandlingLists empty;
    swapix::SXWriteValue(stream, stream.Size, empty);
}

void ForgetDirectoryOutsideBlock() {
    settings::Block.DirIdGiven = false;
    settings::Block.DirId = settings::NoIndex;
    settings::Block.DirIdKind = settings::DirectoryKind::NONE;
    settings::Block.DirIdLong = settings::NoIndex;
}

bool TakesByteHandling(CommandRecordType type) {
    return type == CommandRecordType::ADD || type == CommandRecordType::FILE ||
           type == CommandRecordType::RENAME || type == CommandRecordType::RFILE;
}

void PutRecordBody(swapix::SXObject& stream, CommandRecordType type,
                   std::span<const FNString> names, FNStringView first, FNStringView second) {
    switch (type) {
        case CommandRecordType::ADD:
        case CommandRecordType::DELETE:
        case CommandRecordType::FILE:
        case CommandRecordType::IGNORE:
        case CommandRecordType::NEWIGNORE:
        case CommandRecordType::OLDIGNORE:
        case CommandRecordType::TEMPFILE:
        case CommandRecordType::RIGNORE:
        case CommandRecordType::ROLDIGNORE:
        case CommandRecordType::RNEWIGNORE:
        case CommandRecordType::RFILE:
            Put(stream, CountOf(names));
            PutFillerToEven(stream);
            PutNames(stream, names);
            return;
        case CommandRecordType::IMPORT:
            Put(stream, CountOf(names));
            PutFillerToEven(stream);
            PutWideText(stream, first);
            PutWideText(stream, second);
            PutNames(stream, names);
            return;
        case CommandRecordType::RENAME:
            PutFillerToEven(stream);
            PutWideText(stream, first);
            PutWideText(stream, second);
            return;
        default:
            util::InternalError(Module);
    }
}

void PutBehaviour(swapix::SXObject& stream, const settings::BehaviourOverride& behaviour) {
    Put(stream, static_cast<u16>(behaviour.Given));
    if (behaviour.Given) {
        Put(stream, behaviour.Mask);
        Put(stream, behaviour.Values);
    }
}

/// The fields of a file-block start after its type byte; the replay reads them in this order.
void PutBlockSettings(swapix::SXObject& stream) {
    const settings::BlockOptions& block = settings::Block;
    PutBehaviour(stream, block.EntryBehaviour);
    PutBehaviour(stream, block.EntryBehaviour2);
    Put(stream, static_cast<u16>(block.EntryName.has_value()));
    if (block.EntryName) {
        PutFillerToEven(stream);
        PutWideText(stream, *block.EntryName);
    }
    Put(stream, static_cast<u16>(block.DirIdGiven));
    if (block.DirIdGiven) {
        Put(stream, block.DirId);
        Put(stream, static_cast<u16>(block.DirIdKind));
    }
    Put(stream, static_cast<u16>(block.Value44.has_value()));
    if (block.Value44) {
        Put(stream, *block.Value44);
    }
    const bool commands =
        block.DoBefore != settings::NoPoolString || block.DoAfter != settings::NoPoolString;
    Put(stream, static_cast<u16>(commands));
    if (commands) {
        Put(stream, block.DoBefore);
        Put(stream, block.DoAfter);
    }
    Put(stream, static_cast<u16>(block.Value48.has_value()));
    if (block.Value48) {
        Put(stream, *block.Value48);
    }
    Put(stream, static_cast<u16>(block.GroupMode));
    Put(stream, block.IndexStepBlock.value_or(NotGiven));
    Put(stream, block.CompareModeBlock ? static_cast<u16>(*block.CompareModeBlock) : NotGiven);
    Put(stream, static_cast<u16>(block.PeBindBlock));
    Put(stream, block.AddCheckBlock ? static_cast<u16>(*block.AddCheckBlock) : NotGiven);
    Put(stream, static_cast<u16>(block.NameByPathBlock));
}

/// Copies a whole byte object behind the end of another, a page at a time.
void AppendStream(swapix::SXObject& target, swapix::SXObject& source) {
    u8 buffer[swapix::SXPageSize];
    for (u32 offset = 0; offset < source.Size; offset += swapix::SXPageSize) {
        const u32 length = std::min<u32>(swapix::SXPageSize, source.Size - offset);
        swapix::SXRead(source, buffer, offset, length);
        PutBytes(target, buffer, length);
    }
}

void Expect(swapix::SXAddress end, const CommandCursor& cursor) {
    util::Require(end <= Commands.CommandStream.Size && cursor.Position <= end, Module);
}

/// The next little-endian T of the command stream, checked against its end.
template <typename T>
T ReadLittle(CommandCursor& cursor) {
    Expect(cursor.Position + static_cast<u32>(sizeof(T)), cursor);
    u8 bytes[sizeof(T)];
    swapix::SXRead(Commands.CommandStream, bytes, cursor.Position, sizeof bytes);
    cursor.Position += sizeof bytes;
    return LoadLittle<T>(bytes);
}

}  // namespace

void ResetCommandStreams() {
    swapix::SXObjectCreate(Commands.CommandStream);
    swapix::SXObjectCreate(Commands.BlockStream);
    for (swapix::SXObject& stream : Commands.DirSpecStreams) {
        swapix::SXObjectCreate(stream);
    }
    Commands.ByteHandlingPending = false;
    Commands.ByteHandlingTarget = false;
    Commands.AddingCommand = false;
    Commands.ByteHandlingSlotPos = swapix::SXNone;
}

void FlushPendingByteHandling() {
    if (!Commands.ByteHandlingPending) {
        return;
    }
    util::Require(Commands.ByteHandlingSlotPos != swapix::SXNone, Module);
    swapix::SXWriteValue(Commands.BlockStream, Commands.ByteHandlingSlotPos,
                         settings::Block.PendingByteHandling);
}

void PutCommandRecord(CommandRecordType type, std::span<const FNString> names, FNStringView first,
                      FNStringView second) {
    FlushPendingByteHandling();
    Commands.ByteHandlingPending = false;
    Commands.ByteHandlingSlotPos = swapix::SXNone;
    settings::Block.PendingByteHandling = {};

    const bool inside = settings::Block.InsideFileBlock;
    Commands.ByteHandlingTarget = inside && TakesByteHandling(type);
    swapix::SXObject& stream = TargetStream();
    if (Commands.ByteHandlingTarget) {
        PutByteHandlingSlot(stream);
    }
    if (inside) {
        Commands.AddingCommand = type == CommandRecordType::ADD || type == CommandRecordType::FILE;
    } else {
        ForgetDirectoryOutsideBlock();
        Commands.AddingCommand = false;
    }
    ++stream.RecordCount;
    Put(stream, static_cast<u8>(type));
    PutRecordBody(stream, type, names, first, second);
}

void WriteFileBlock() {
    FlushPendingByteHandling();
    Commands.ByteHandlingPending = false;
    swapix::SXObject& stream = Commands.CommandStream;
    Put(stream, static_cast<u8>(CommandRecordType::FILE_BLOCK_START));
    ++stream.RecordCount;
    PutBlockSettings(stream);
    // The block's texts were placed on even positions of the BlockStream; they stay even here.
    PutFillerToEven(stream);
    settings::Block.DoBefore = settings::NoPoolString;
    settings::Block.DoAfter = settings::NoPoolString;
    AppendStream(stream, Commands.BlockStream);
    stream.RecordCount += Commands.BlockStream.RecordCount;
    swapix::SXObjectCreate(Commands.BlockStream);
    Put(stream, static_cast<u8>(CommandRecordType::FILE_BLOCK_END));
    ++stream.RecordCount;
}

void PutSystemRecord(CommandRecordType type, u16 systemIndex) {
    util::Require(type == CommandRecordType::BEGINSYSTEM || type == CommandRecordType::ENDSYSTEM,
                  Module);
    FlushPendingByteHandling();
    Commands.ByteHandlingPending = false;
    Commands.ByteHandlingTarget = false;
    Commands.AddingCommand = false;
    swapix::SXObject& stream = TargetStream();
    ++stream.RecordCount;
    Put(stream, static_cast<u8>(type));
    if (type == CommandRecordType::BEGINSYSTEM) {
        Put(stream, systemIndex);
    }
}

void PutDirectoryItems(settings::Side side, std::span<const fileset::DirSpecItem> items) {
    for (const fileset::DirSpecItem& item : items) {
        fileset::AppendDirSpecItem(Commands.DirSpecStreams[side], item);
    }
}

u8 ReadU8(CommandCursor& cursor) {
    Expect(cursor.Position + 1, cursor);
    return swapix::SXReadValue<u8>(Commands.CommandStream, cursor.Position++);
}

u16 ReadU16(CommandCursor& cursor) {
    return ReadLittle<u16>(cursor);
}

u32 ReadU32(CommandCursor& cursor) {
    return ReadLittle<u32>(cursor);
}

void SkipToEven(CommandCursor& cursor) {
    cursor.Position += cursor.Position % 2;
}

settings::ByteHandlingLists ReadByteHandlingLists(CommandCursor& cursor) {
    settings::ByteHandlingLists lists;
    for (settings::ListHeader* list : {&lists.Ignore, &lists.Read, &lists.Retain}) {
        list->First = ReadU32(cursor);
        list->Last = ReadU32(cursor);
    }
    return lists;
}

FNString ReadWideText(CommandCursor& cursor) {
    FNString text;
    for (u16 c = ReadU16(cursor); c != 0; c = ReadU16(cursor)) {
        text.push_back(static_cast<FNCHAR>(c));
    }
    return text;
}

std::vector<FNString> ReadNameList(CommandCursor& cursor) {
    const u16 count = ReadU16(cursor);
    SkipToEven(cursor);
    std::vector<FNString> names;
    names.reserve(count);
    for (u16 i = 0; i < count; ++i) {
        names.push_back(ReadWideText(cursor));
    }
    return names;
}

}  // namespace kolvane::language
