// A buffered file. In text mode, line feeds are CR LF on disk and the byte 0x1A ends the input.
#pragma once

#include <optional>
#include <vector>

#include "platform/platform.h"

namespace kolvane::util {

enum class StreamKind { BINARY, TEXT };

/// Failure is sticky: after one operation has failed, Failed() says so and Flush and Close return
/// false. A write may fail only when the buffer is flushed, so check Close.
class Stream {
public:
    Stream() = default;
    Stream(platform::File file, StreamKind kind);
    ~Stream();
    Stream(Stream&& other) noexcept;
    /// Closes what this stream held first.
    Stream& operator=(Stream&& other) noexcept;

    bool IsOpen() const;
    bool Failed() const;

    /// The bytes read: fewer than asked at the end of the file, or when Failed().
    std::size_t Read(MutableBytes buffer);
    /// The next line with its line feed, or its first `limit` characters; none at the end.
    std::optional<std::string> ReadLine(std::size_t limit = std::string::npos);

    bool Write(Bytes bytes);
    bool Write(std::string_view text) { return Write(AsBytes(text)); }
    bool Flush();

    u64 Position() const;
    bool Seek(u64 position);
    bool SeekToEnd();
    /// Counts what is still buffered.
    std::optional<u64> Size();
    /// Cuts the file and moves to its new end.
    bool Truncate(u64 size);

    /// Drops unwritten bytes and forgets a failure, so that a damaged file can be repaired.
    void Recover() noexcept;
    /// The destructor closes too, but cannot tell of a failure.
    bool Close() noexcept;

private:
    /// The buffer holds either bytes read ahead or bytes not yet written, never both.
    enum class Buffered { NOTHING, READ_AHEAD, UNWRITTEN };

    bool Fail();
    bool FillBuffer();
    void DropReadAhead();
    std::optional<u8> NextByte();
    std::optional<u8> NextCharacter();
    bool Put(Bytes bytes);

    platform::File file_;
    StreamKind kind_ = StreamKind::BINARY;
    std::vector<u8> buffer_;
    Buffered buffered_ = Buffered::NOTHING;
    std::size_t readAt_ = 0;  ///< the next byte of READ_AHEAD
    u64 filePosition_ = 0;    ///< where the system's file pointer stands
    bool failed_ = false;
    bool textEnded_ = false;  ///< a text stream met 0x1A
};

}  // namespace kolvane::util
