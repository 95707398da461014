// The buffered file behind FNfopen.
//
// Positions are those of the bytes on disk, in text mode too, so that a position taken from
// Position() can be given to Seek(). The buffer holds disk bytes: text mode translates as bytes
// leave it (CR LF becomes LF, 0x1A ends the input) and as they enter it (LF becomes CR LF).
#include "util/stream.h"

#include <algorithm>

namespace kolvane::util {
namespace {

constexpr std::size_t BUFFER_SIZE = 64 * KiB;
constexpr u8 CARRIAGE_RETURN = '\r';
constexpr u8 LINE_FEED = '\n';
/// The byte that ends the input of a text file.
constexpr u8 END_OF_TEXT = 0x1A;

}  // namespace

Stream::Stream(platform::File file, StreamKind kind) : file_(std::move(file)), kind_(kind) {}

Stream::~Stream() {
    Close();
}

Stream::Stream(Stream&& other) noexcept
    : file_(std::move(other.file_)),
      kind_(other.kind_),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, Buffered::NOTHING)),
      readAt_(std::exchange(other.readAt_, 0)),
      filePosition_(std::exchange(other.filePosition_, 0)),
      failed_(std::exchange(other.failed_, false)),
      textEnded_(std::exchange(other.textEnded_, false)) {}

Stream& Stream::operator=(Stream&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = std::move(other.file_);
        kind_ = other.kind_;
        buffer_ = std::move(other.buffer_);
        buffered_ = std::exchange(other.buffered_, Buffered::NOTHING);
        readAt_ = std::exchange(other.readAt_, 0);
        filePosition_ = std::exchange(other.filePosition_, 0);
        failed_ = std::exchange(other.failed_, false);
        textEnded_ = std::exchange(other.textEnded_, false);
    }
    return *this;
}

bool Stream::IsOpen() const {
    return file_ != nullptr;
}

bool Stream::Failed() const {
    return failed_;
}

bool Stream::Fail() {
    failed_ = true;
    return false;
}

u64 Stream::Position() const {
    switch (buffered_) {
        case Buffered::READ_AHEAD:
            return filePosition_ - (buffer_.size() - readAt_);
        case Buffered::UNWRITTEN:
            return filePosition_ + buffer_.size();
        case Buffered::NOTHING:
            break;
    }
    return filePosition_;
}

// The system's file pointer stands past what was read ahead; it goes back to where the reader is.
void Stream::DropReadAhead() {
    if (buffered_ != Buffered::READ_AHEAD) {
        return;
    }
    const u64 position = Position();
    buffer_.clear();
    buffered_ = Buffered::NOTHING;
    if (position != filePosition_) {
        if (!platform::Seek(file_, position)) {
            Fail();
            return;
        }
        filePosition_ = position;
    }
}

bool Stream::Flush() {
    if (!file_ || failed_) {
        return false;
    }
    if (buffered_ != Buffered::UNWRITTEN) {
        return true;
    }
    const std::size_t pending = buffer_.size();
    const std::size_t written = platform::Write(file_, buffer_);
    filePosition_ += written;
    buffer_.clear();
    buffered_ = Buffered::NOTHING;
    return written == pending || Fail();
}

bool Stream::FillBuffer() {
    if (!Flush()) {
        return false;
    }
    buffer_.resize(BUFFER_SIZE);
    const std::optional<std::size_t> count = platform::Read(file_, buffer_);
    if (!count) {
        buffer_.clear();
        buffered_ = Buffered::NOTHING;
        return Fail();
    }
    buffer_.resize(*count);
    buffered_ = Buffered::READ_AHEAD;
    readAt_ = 0;
    filePosition_ += *count;
    return *count != 0;
}

std::optional<u8> Stream::NextByte() {
    if ((buffered_ != Buffered::READ_AHEAD || readAt_ == buffer_.size()) && !FillBuffer()) {
        return std::nullopt;
    }
    return buffer_[readAt_++];
}

std::optional<u8> Stream::NextCharacter() {
    if (kind_ == StreamKind::BINARY) {
        return NextByte();
    }
    if (textEnded_) {
        return std::nullopt;
    }
    const std::optional<u8> byte = NextByte();
    if (byte == END_OF_TEXT) {
        // The 0x1A stays unread, so that the position stands before it.
        --readAt_;
        textEnded_ = true;
        return std::nullopt;
    }
    if (byte != CARRIAGE_RETURN) {
        return byte;
    }
    const std::optional<u8> next = NextByte();
    if (next == LINE_FEED) {
        return LINE_FEED;
    }
    if (next) {
        --readAt_;
    }
    return CARRIAGE_RETURN;
}

std::size_t Stream::Read(MutableBytes buffer) {
    if (!file_ || failed_) {
        return 0;
    }
    std::size_t done = 0;
    if (kind_ == StreamKind::BINARY) {
        while (done < buffer.size()) {
            if ((buffered_ != Buffered::READ_AHEAD || readAt_ == buffer_.size()) && !FillBuffer()) {
                break;
            }
            const std::size_t piece = std::min(buffer.size() - done, buffer_.size() - readAt_);
            std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(readAt_), piece,
                        buffer.begin() + static_cast<std::ptrdiff_t>(done));
            readAt_ += piece;
            done += piece;
        }
        return done;
    }
    while (done < buffer.size()) {
        const std::optional<u8> c = NextCharacter();
        if (!c) {
            break;
        }
        buffer[done++] = *c;
    }
    return done;
}

std::optional<std::string> Stream::ReadLine(std::size_t limit) {
    if (!file_ || failed_) {
        return std::nullopt;
    }
    std::string line;
    while (line.size() < limit) {
        const std::optional<u8> c = NextCharacter();
        if (!c) {
            break;
        }
        line += static_cast<char>(*c);
        if (*c == LINE_FEED) {
            break;
        }
    }
    if (line.empty() && limit != 0) {
        return std::nullopt;
    }
    return line;
}

bool Stream::Put(Bytes bytes) {
    DropReadAhead();
    if (failed_) {
        return false;
    }
    buffered_ = Buffered::UNWRITTEN;
    while (!bytes.empty()) {
        const std::size_t room = BUFFER_SIZE - buffer_.size();
        const std::size_t piece = std::min(room, bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(piece));
        bytes = bytes.subspan(piece);
        if (buffer_.size() == BUFFER_SIZE && !Flush()) {
            return false;
        }
        buffered_ = Buffered::UNWRITTEN;
    }
    return true;
}

bool Stream::Write(Bytes bytes) {
    if (!file_ || failed_) {
        return false;
    }
    if (kind_ == StreamKind::BINARY) {
        return Put(bytes);
    }
    constexpr u8 LINE_END[] = {CARRIAGE_RETURN, LINE_FEED};
    while (!bytes.empty()) {
        const auto feed = std::find(bytes.begin(), bytes.end(), LINE_FEED);
        const auto before = static_cast<std::size_t>(feed - bytes.begin());
        if (!Put(bytes.first(before))) {
            return false;
        }
        if (feed == bytes.end()) {
            break;
        }
        if (!Put(LINE_END)) {
            return false;
        }
        bytes = bytes.subspan(before + 1);
    }
    return true;
}

bool Stream::Seek(u64 position) {
    if (!file_ || !Flush()) {
        return false;
    }
    buffer_.clear();
    buffered_ = Buffered::NOTHING;
    textEnded_ = false;
    if (!platform::Seek(file_, position)) {
        return Fail();
    }
    filePosition_ = position;
    return true;
}

std::optional<u64> Stream::Size() {
    if (!file_ || failed_) {
        return std::nullopt;
    }
    const std::optional<u64> onDisk = platform::SizeOf(file_);
    if (!onDisk) {
        Fail();
        return std::nullopt;
    }
    return buffered_ == Buffered::UNWRITTEN ? std::max(*onDisk, Position()) : *onDisk;
}

bool Stream::SeekToEnd() {
    const std::optional<u64> size = Size();
    return size && Seek(*size);
}

bool Stream::Truncate(u64 size) {
    if (!file_ || !Flush()) {
        return false;
    }
    if (!platform::Resize(file_, size)) {
        return Fail();
    }
    return Seek(size);
}

void Stream::Recover() noexcept {
    const u64 position = filePosition_;
    buffer_.clear();
    buffered_ = Buffered::NOTHING;
    failed_ = false;
    textEnded_ = false;
    // A failed write leaves the file pointer anywhere.
    if (file_ && !platform::Seek(file_, position)) {
        failed_ = true;
    }
}

bool Stream::Close() noexcept {
    if (!file_) {
        return false;
    }
    const bool flushed = Flush();
    const bool closed = platform::Close(file_);
    buffer_ = {};
    buffered_ = Buffered::NOTHING;
    const bool good = flushed && closed && !failed_;
    failed_ = false;
    return good;
}

}  // namespace kolvane::util
