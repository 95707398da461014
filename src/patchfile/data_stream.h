// The bytes that follow an entry, on their way to the file: buffered, compressed when the Compress
// option is on, and counted.
//
// Small pieces (the single bytes and numbers of a change stream) are collected until 2048 bytes or
// more can go on at once; a piece that would overrun the buffer passes on from the caller's memory.
// A write to the file that fails, in full or at its flush, or that takes the file past its signed
// 32-bit positions, ends the call with error 16.
#pragma once

#include <array>
#include <memory>

#include "patchfile/compressor.h"
#include "util/stream.h"

namespace kolvane::patchfile {

inline constexpr u32 StreamBufferSize = 4096;

/// One entry's data, from BeginPatchStream to FinishPatchStream. Made and finished by
/// WriteEntryWithData; the compressor's output goes to the file through the stream, so the stream
/// stays where it is.
struct DataStream {
    DataStream() = default;
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    util::Stream* File = nullptr;  ///< the patch file, or a scratch stream in its place
    bool Compress = false;
    std::array<u8, StreamBufferSize> Buffer{};
    u32 Fill = 0;
    u64 DataLength = 0;    ///< the bytes handed to the stream
    u32 StoredLength = 0;  ///< the bytes written to the file
    std::unique_ptr<SqueezeState> Squeezer;
};

/// Starts an entry's data at the file's current position, compressed when Call.Compress is on; that
/// choice holds for the whole entry.
void BeginPatchStream(DataStream& stream, util::Stream& file);

/// An empty piece does nothing.
void WritePatchStream(DataStream& stream, Bytes bytes);
void WriteStreamByte(DataStream& stream, u8 byte);
/// As a PatchNumber; returns its length, 1 to 5 bytes.
u32 WriteStreamNumber(DataStream& stream, i32 value);

/// The entry's DataLength and StoredLength.
struct StreamLengths {
    u32 DataLength = 0;
    u32 StoredLength = 0;
};

/// Writes what waits and ends the compressed stream. An entry whose data has outgrown its 32-bit
/// DataLength ends the call with error 16, since the patch cannot hold it.
StreamLengths FinishPatchStream(DataStream& stream);

}  // namespace kolvane::patchfile
