// The bytes that follow an entry, on their way to the file: buffered, compressed when the Compress
// option is on, and counted.
#pragma once

#include "util/stream.h"

namespace kolvane::patchfile {

/// Made and finished by WriteEntryWithData.
struct DataStream {};

void WritePatchStream(DataStream& stream, Bytes bytes);
void WriteStreamByte(DataStream& stream, u8 byte);
void WriteStreamNumber(DataStream& stream, i32 value);

}  // namespace kolvane::patchfile
