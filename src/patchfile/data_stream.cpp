#include "patchfile/data_stream.h"

#include <algorithm>
#include <limits>
#include <new>

#include "patchfile/patch_file.h"
#include "settings/options.h"
#include "util/encoding.h"
#include "util/messages.h"

namespace kolvane::patchfile {

namespace {

/// Collected pieces move on once they reach this much.
constexpr u32 FlushThreshold = 2048;
/// A piece this long or longer, with what waits, passes on from the caller's memory.
constexpr std::size_t DirectSize = 2 * StreamBufferSize;

/// Writes to the file and makes sure that the system has the bytes, so that a failure is seen here
/// and not later at a flush that cannot tell whose bytes were lost.
void StoreInFile(DataStream& stream, Bytes bytes) {
    WritePatchBytes(*stream.File, bytes);
    if (!stream.File->Flush()) {
        util::PrintError(util::ERR_WRITE_PATCH);
    }
    stream.StoredLength += static_cast<u32>(bytes.size());
}

void Flush(DataStream& stream, Bytes bytes) {
    if (stream.Compress) {
        SqueezeData(*stream.Squeezer, bytes);
    } else {
        StoreInFile(stream, bytes);
    }
}

void FlushBuffer(DataStream& stream) {
    Flush(stream, Bytes(stream.Buffer).first(stream.Fill));
    stream.Fill = 0;
}

/// Copies `bytes` into the buffer, which must have room for them.
void Collect(DataStream& stream, Bytes bytes) {
    std::copy(bytes.begin(), bytes.end(), stream.Buffer.begin() + stream.Fill);
    stream.Fill += static_cast<u32>(bytes.size());
}

std::unique_ptr<SqueezeState> NewSqueezer() {
    try {
        return std::make_unique<SqueezeState>();
    } catch (const std::bad_alloc&) {
        util::PrintError(util::ERR_OUT_OF_MEMORY);
    }
}

}  // namespace

void BeginPatchStream(DataStream& stream, util::Stream& file) {
    stream.File = &file;
    stream.Compress = settings::Call.Compress;
    stream.Fill = 0;
    stream.DataLength = 0;
    stream.StoredLength = 0;
    if (!stream.Compress) {
        return;
    }
    if (!stream.Squeezer) {
        stream.Squeezer = NewSqueezer();
    }
    SqueezeInit(*stream.Squeezer, [&stream](Bytes output) { StoreInFile(stream, output); });
}

void WritePatchStream(DataStream& stream, Bytes bytes) {
    stream.DataLength += bytes.size();
    if (bytes.size() < DirectSize - stream.Fill) {
        while (!bytes.empty()) {
            const std::size_t piece =
                std::min<std::size_t>(bytes.size(), StreamBufferSize - stream.Fill);
            Collect(stream, bytes.first(piece));
            bytes = bytes.subspan(piece);
            if (stream.Fill >= FlushThreshold) {
                FlushBuffer(stream);
            }
        }
        return;
    }
    if (stream.Fill != 0) {
        const std::size_t piece = StreamBufferSize - stream.Fill;
        Collect(stream, bytes.first(piece));
        bytes = bytes.subspan(piece);
        FlushBuffer(stream);
    }
    Flush(stream, bytes);
}

// The change stream's most frequent call: the path that WritePatchStream takes for one byte, since
// the buffer never holds FlushThreshold bytes between calls.
void WriteStreamByte(DataStream& stream, u8 byte) {
    stream.DataLength += 1;
    stream.Buffer[stream.Fill++] = byte;
    if (stream.Fill >= FlushThreshold) {
        FlushBuffer(stream);
    }
}

u32 WriteStreamNumber(DataStream& stream, i32 value) {
    std::array<u8, util::MaxNumberBytes> encoded;
    const std::size_t length = util::EncodeNumber(value, encoded);
    WritePatchStream(stream, Bytes(encoded).first(length));
    return static_cast<u32>(length);
}

StreamLengths FinishPatchStream(DataStream& stream) {
    if (stream.Fill != 0) {
        FlushBuffer(stream);
    }
    if (stream.Compress) {
        SqueezeFinish(*stream.Squeezer);
    }
    if (stream.DataLength > std::numeric_limits<u32>::max()) {
        util::PrintError(util::ERR_WRITE_PATCH);
    }
    return {.DataLength = static_cast<u32>(stream.DataLength), .StoredLength = stream.StoredLength};
}

}  // namespace kolvane::patchfile
