/*
 * Turns the finished patch records into a stream of opcodes and numbers for a sink. The
 * definitions come first, inside group 0; then each new file gets its positioned records, its
 * literals and its corrections, in that order. Three cursors run through the record lists side by
 * side, so each list must already be sorted by new file. A shared writer carries the state that
 * shortens the output: the position reached in the group, and whether the group's literal opcode
 * is still due.
 */
#include "diff/change_stream.h"

#include <algorithm>
#include <vector>

#include "util/encoding.h"
#include "util/messages.h"

namespace kolvane::diff {

namespace {

using swapix::SXAddress;
using swapix::SXNone;

constexpr std::string_view Module = "BUILD/OUTCH32";
constexpr u32 LiteralPiece = 32768;
// Single bytes collect in the buffer until it holds this many, so the sink is not called for each
// of them.
constexpr std::size_t FlushSize = 32768;

struct Writer {
    const StreamSink& Sink;
    FileSetPair& Sets;
    PatchList& Records;
    ItemList& Corrections;
    bool NamesOldFile = false;
    u32 Position = 0;  ///< the current position of the group
    // True until the group's first literal record has written CHG_LITERAL; the group's later
    // literals add only their bytes.
    bool LiteralPending = true;
    std::vector<u8> Buffer;

    void Flush() {
        if (!Buffer.empty()) {
            Sink(Buffer);
            Buffer.clear();
        }
    }
    void Byte(u8 value) {
        Buffer.push_back(value);
        if (Buffer.size() >= FlushSize) {
            Flush();
        }
    }
    void Op(ChangeOp op) { Byte(static_cast<u8>(op)); }
    void Op(u8 op) { Byte(op); }
    void Number(i32 value) {
        u8 encoded[util::MaxNumberBytes];
        const std::size_t length = util::EncodeNumber(value, encoded);
        for (std::size_t i = 0; i < length; ++i) {
            Byte(encoded[i]);
        }
    }
    void Unsigned(u32 value) { Number(static_cast<i32>(value)); }
    // Writes the low byte first and exactly `width` bytes: 0x1234 with width 2 becomes 34 12.
    void Value(u32 value, u32 width) {
        for (u32 i = 0; i < width; ++i) {
            Byte(static_cast<u8>(value >> (8 * i)));
        }
    }
    void Raw(Bytes bytes) {
        // The buffered bytes precede these in the stream, so they must reach the sink first.
        Flush();
        Sink(bytes);
    }
};

/// The plain opcode, or the one that carries the distance to the record's position first.
void Positioned(Writer& writer, const PatchRecord& record, u8 plain, u8 step) {
    // The distance is unsigned and cannot express a step back, so positioned records must ascend
    // within a group without overlapping. With the writer at 100, a record at 140 gets the opcode
    // plus `step` and the number 40; a record at 100 gets the plain opcode alone.
    util::Require(record.NewPosition >= writer.Position, Module);
    if (record.NewPosition == writer.Position) {
        writer.Op(plain);
    } else {
        writer.Op(static_cast<u8>(plain + step));
        writer.Unsigned(record.NewPosition - writer.Position);
    }
}

void OldSource(Writer& writer, const PatchRecord& record) {
    // The file number is left out when there is a single old file, as it could only name that one.
    if (writer.NamesOldFile) {
        writer.Unsigned(record.OldFile);
    }
    writer.Unsigned(record.OldPosition);
    writer.Unsigned(record.Length);
}

void LiteralBytes(Writer& writer, const PatchRecord& record) {
    if (writer.LiteralPending) {
        writer.Op(ChangeOp::CHG_LITERAL);
        writer.LiteralPending = false;
    }
    // Large literals are fetched and passed on piece by piece: 70000 bytes go out as 32768, 32768
    // and 4464. No length is written with them.
    for (u32 done = 0; done < record.Length;) {
        const u32 piece = std::min(record.Length - done, LiteralPiece);
        const u8* bytes =
            GetFileSetBytes(writer.Sets[settings::NEW], record.NewOffset + done, piece);
        util::Require(bytes != nullptr, Module);
        writer.Raw({bytes, piece});
        done += piece;
    }
}

/// The position of a correction inside its new file.
u32 FilePosition(const Writer& writer, u32 newOffset) {
    const FileSet& fresh = writer.Sets[settings::NEW];
    return newOffset - fresh.FileStarts[FileIndexAt(fresh, newOffset)];
}

void ByteCorrections(Writer& writer, const PatchRecord& record) {
    writer.Op(ChangeOp::CHG_ADD_BYTES);
    // For this kind of record LastDest holds the number of corrections, not a destination.
    const u32 count = record.LastDest;
    writer.Unsigned(count);
    u32 previous = 0;
    ReplayListItems(writer.Corrections, true, count, [&](const Correction& item, bool more) {
        if (more) {
            const u32 position = FilePosition(writer, item.NewOffset);
            // Each position is written as the distance from the one before, the first from the
            // start of the file: 10, 14 and 30 become 10, 4 and 16. This relies on ascending
            // positions within one file.
            writer.Unsigned(position - previous);
            previous = position;
            writer.Byte(static_cast<u8>(item.Delta));
        }
        return true;
    });
}

// Writes a value shared by many places once, then the number of places and the distances between
// them. The places come from the chain that starts at FirstDest, and LastDest must equal the
// chain's length, since it is written as the count before the chain is walked.
void ValueGroup(Writer& writer, const PatchRecord& record, u32 width) {
    writer.Op(record.Operation());
    writer.Value(record.Value, width);
    writer.Unsigned(record.LastDest);
    u32 previous = 0;
    WalkItemChain(writer.Corrections, record.FirstDest, [&](const Correction& item, u32) {
        const u32 position = FilePosition(writer, item.NewOffset);
        writer.Unsigned(position - previous);
        previous = position;
        return true;
    });
}

void WriteChangeOp(Writer& writer, const PatchRecord& record) {
    switch (static_cast<ChangeOp>(record.Operation())) {
        case ChangeOp::CHG_COPY:
            Positioned(writer, record, static_cast<u8>(ChangeOp::CHG_COPY), AtFormStep);
            OldSource(writer, record);
            writer.Position = record.NewPosition + record.Length;
            return;
        case ChangeOp::CHG_LITERAL:
            LiteralBytes(writer, record);
            return;
        // A definition produces no new bytes at this point, so it carries no new position and
        // leaves the writer's position alone.
        case ChangeOp::CHG_DEFINE_COPY:
            writer.Op(ChangeOp::CHG_DEFINE_COPY);
            OldSource(writer, record);
            return;
        case ChangeOp::CHG_REPEAT:
            Positioned(writer, record, static_cast<u8>(ChangeOp::CHG_REPEAT), AtFormStep);
            // Only the value is written here, not the length, yet the position still advances by
            // the record's full length.
            writer.Unsigned(record.Value);
            writer.Position = record.NewPosition + record.Length;
            return;
        case ChangeOp::CHG_ZERO:
            Positioned(writer, record, static_cast<u8>(ChangeOp::CHG_ZERO), AtFormStep);
            writer.Unsigned(record.Length);
            writer.Position = record.NewPosition + record.Length;
            return;
        case ChangeOp::CHG_FILL8:
        case ChangeOp::CHG_FILL16:
        case ChangeOp::CHG_FILL32: {
            const u8 op = record.Operation();
            // The fills use a step of their own between the plain and the positioned opcode,
            // unlike copy, repeat and zero. The opcode also fixes how many bytes the value takes:
            // two for CHG_FILL16.
            Positioned(writer, record, op, FillAtFormStep);
            const u32 width = op == static_cast<u8>(ChangeOp::CHG_FILL8)    ? sizeof(u8)
                              : op == static_cast<u8>(ChangeOp::CHG_FILL16) ? sizeof(u16)
                                                                            : sizeof(u32);
            writer.Value(record.Value, width);
            writer.Unsigned(record.Length);
            writer.Position = record.NewPosition + record.Length;
            return;
        }
        case ChangeOp::CHG_ADD_BYTES:
            ByteCorrections(writer, record);
            return;
        case ChangeOp::CHG_ADD_VALUE8:
            ValueGroup(writer, record, sizeof(u8));
            return;
        case ChangeOp::CHG_ADD_VALUE16:
            ValueGroup(writer, record, sizeof(u16));
            return;
        case ChangeOp::CHG_ADD_VALUE32:
            ValueGroup(writer, record, sizeof(u32));
            return;
        default:
            util::InternalError(Module);
    }
}

/// Writes the records of a list that belong to file g, from where the list stopped.
void WriteFileRecords(Writer& writer, SXAddress& next, u32 file) {
    while (next != SXNone) {
        const PatchRecord record = LoadRecord(writer.Records, next);
        // The cursor stays on the first record of another file, where the call for that file picks
        // it up. A file without records in this list writes nothing.
        if (record.NewFile != file) {
            return;
        }
        WriteChangeOp(writer, record);
        next = record.Next;
    }
}

}  // namespace

void WriteChangeStream(const StreamSink& sink, FileSetPair& sets, PatchList& records,
                       ItemList& corrections, u32 oldFileCount, u32 newFileCount) {
    Writer writer{sink, sets, records, corrections};
    writer.NamesOldFile = oldFileCount > 1;
    // The corrections are read one by one, in runs and along chains that mostly stay in a page.
    HoldItemPages(corrections);
    // Releases the pages on every way out of the function, also when an exception passes through.
    const ScopeGuard release{[&] { ReleaseItemPages(corrections); }};
    // The byte corrections are replayed from the start of the list, wherever an earlier replay
    // left the cursor.
    corrections.ReplayCursor = 0;
    writer.Op(ChangeOp::CHG_GROUP);
    writer.Unsigned(0);
    WalkRecordList(records, records.DefinitionList, [&](const PatchRecord& record, SXAddress) {
        WriteChangeOp(writer, record);
        return true;
    });
    SXAddress positioned = records.PositionedList.First;
    SXAddress literal = records.LiteralList.First;
    SXAddress delta = records.DeltaList.First;
    for (u32 file = 0; file < newFileCount; ++file) {
        // Group 0 was opened ahead of the definitions, so only later files open their own.
        // Positions count from the start of each file, hence the reset.
        if (file > 0) {
            writer.Position = 0;
            writer.LiteralPending = true;
            writer.Op(ChangeOp::CHG_GROUP);
            writer.Unsigned(file);
        }
        WriteFileRecords(writer, positioned, file);
        WriteFileRecords(writer, literal, file);
        WriteFileRecords(writer, delta, file);
    }
    // A record left over names a file outside the range or stands out of file order; the stream
    // would lack it.
    util::Require(positioned == SXNone && literal == SXNone && delta == SXNone, Module);
    writer.Op(ChangeOp::CHG_END);
    // The tail is usually shorter than FlushSize and would otherwise stay in the buffer.
    writer.Flush();
}

}  // namespace kolvane::diff
