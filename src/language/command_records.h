// The records in which the parser leaves the file statements for the replay.
//
// CommandStream holds the records of the whole command file in the order of their statements; the
// records of an open file block wait in BlockStream and move over at ENDFILE, behind the block's
// settings. Each record is a type byte and its operands, little-endian, with every wide text on an
// even position (a filler byte goes before it where needed). A list record is a u16 count and that
// many NUL-terminated UTF-16 names. The byte-handling slot of a file command is the one place that
// is written twice: once empty, and again when the ranges that follow the command are known.
#pragma once

#include <span>
#include <vector>

#include "fileset/scan.h"
#include "settings/lists.h"
#include "swapix/object.h"

namespace kolvane::language {

enum class CommandRecordType : u8 {
    ADD = 0,
    FILE_BLOCK_START = 1,
    BYTE_HANDLING_SLOT = 2,
    DELETE = 3,
    FILE_BLOCK_END = 4,
    FILE = 5,
    IGNORE = 6,
    IMPORT = 7,
    NEWIGNORE = 8,
    OLDIGNORE = 9,
    RENAME = 10,
    BEGINSYSTEM = 12,
    ENDSYSTEM = 13,
    TEMPFILE = 14,
    RIGNORE = 15,
    ROLDIGNORE = 16,
    RNEWIGNORE = 17,
    RFILE = 18
};

/// A setting that the file block did not give, in the block settings that precede its records.
inline constexpr u16 NotGiven = 0xFFFF;

/// The streams of one command-file run, and where the parser stands in its file block.
struct CommandStreams {
    swapix::SXObject CommandStream;
    swapix::SXObject BlockStream;
    settings::PerSide<swapix::SXObject> DirSpecStreams;

    bool ByteHandlingPending = false;
    /// The last record of the block was ADD, FILE, RENAME or RFILE, so ranges may follow.
    bool ByteHandlingTarget = false;
    /// The last record of the block was ADD or FILE, so ADDTODIR and ADDWITHFILE may follow.
    bool AddingCommand = false;
    swapix::SXAddress ByteHandlingSlotPos = swapix::SXNone;
};
extern CommandStreams Commands;

/// Makes all streams anew and forgets the block state. The store must be running.
void ResetCommandStreams();

/// Appends one file-statement record to the BlockStream inside a block, else to the
/// CommandStream. `names` is the statement's list; `first` and `second` are the two names of
/// RENAME, or the patch and the name in parentheses of IMPORT.
void PutCommandRecord(CommandRecordType type, std::span<const FNString> names,
                      FNStringView first = {}, FNStringView second = {});

/// Writes the ranges gathered since the last file command into its slot.
void FlushPendingByteHandling();

/// Moves the block's records behind its settings into the CommandStream.
void WriteFileBlock();

/// The BEGINSYSTEM record with its system index, or the ENDSYSTEM record.
void PutSystemRecord(CommandRecordType type, u16 systemIndex = settings::NoIndex);

/// Appends the items of one OLDDIR or NEWDIR statement to the side's stream.
void PutDirectoryItems(settings::Side side, std::span<const fileset::DirSpecItem> items);

// ---- Reading, for the replay ----

/// A cursor over the CommandStream. A record that does not keep to the layout is an internal
/// error: only the parser writes these streams.
struct CommandCursor {
    swapix::SXAddress Position = 0;
};

u8 ReadU8(CommandCursor& cursor);
u16 ReadU16(CommandCursor& cursor);
u32 ReadU32(CommandCursor& cursor);
void SkipToEven(CommandCursor& cursor);
/// The lists that a byte-handling slot was filled with when its file block ended.
settings::ByteHandlingLists ReadByteHandlingLists(CommandCursor& cursor);
FNString ReadWideText(CommandCursor& cursor);
/// A list record after its type byte.
std::vector<FNString> ReadNameList(CommandCursor& cursor);

}  // namespace kolvane::language
