/*
 * Replays a change stream into the new files and returns either those files or the text of the
 * first rule broken. Reader turns bytes into numbers, and Applier runs one opcode at a time:
 * copies, fills and a literal place bytes, then corrections alter them. Placing is tracked in
 * Group, which holds the cursor and a mark per byte for the file being built. The stream must open
 * group 0, define its shared copies, then build the groups in ascending order, with no byte of one
 * left free when the next opens.
 */
#include "support/applier/change_stream.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace kolvane::test {

namespace {

// A type of its own, so that ApplyChangeStream turns only stream errors into a result; a failed
// allocation still reaches the caller.
struct Broken : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool AtEnd() const { return at_ == bytes_.size(); }
    std::size_t Offset() const { return at_; }

    std::uint8_t Byte() {
        if (at_ >= bytes_.size()) {
            throw Broken("stream ends early");
        }
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }

    /// Sign and magnitude: the lead byte's bit 7 is the sign, and its high bits tell the length.
    std::int64_t Number() {
        // For example 0x05 is 5, 0x85 is -5, 0x41 0x02 is 1 << 8 | 2 = 258, and 0x61 0x02 0x03 is
        // 1 << 16 | 0x0302 = 66306.
        const std::uint8_t lead = Byte();
        const bool negative = (lead & 0x80) != 0;
        const std::uint8_t rest = lead & 0x7F;
        std::int64_t magnitude = 0;
        if (rest < 0x40) {
            magnitude = rest;
        } else if (rest < 0x60) {
            magnitude = static_cast<std::int64_t>(rest & 0x1F) << 8 | Byte();
        } else if (rest < 0x70) {
            const std::int64_t low = Little(2);
            magnitude = static_cast<std::int64_t>(rest & 0x0F) << 16 | low;
        } else if (rest < 0x78) {
            const std::int64_t low = Little(3);
            magnitude = static_cast<std::int64_t>(rest & 0x07) << 24 | low;
        } else {
            // The five-byte class: the lead byte's low three bits are not used.
            magnitude = Little(4);
        }
        return negative ? -magnitude : magnitude;
    }

    // A negative value would become a huge size_t in the cast, so it is refused first.
    std::size_t Count() {
        const std::int64_t value = Number();
        if (value < 0) {
            throw Broken("negative count");
        }
        return static_cast<std::size_t>(value);
    }

    std::uint32_t Little(int width) {
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i) {
            value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        }
        return value;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

struct Source {
    std::size_t File = 0;
    std::size_t Position = 0;
    std::size_t Length = 0;
};

// Current is the end of the last positioned operation, from which the next distance counts. The
// two flags fix the order in a group: positioned operations, then at most one literal, then
// corrections. Bytes points into files_, so that vector must not grow during Run.
struct Group {
    std::string* Bytes = nullptr;
    std::vector<bool> Placed;
    std::size_t Current = 0;
    bool HadLiteral = false;
    bool HadCorrection = false;
};

class Applier {
public:
    // Keeps a reference to oldFiles and a view of the stream, so both must outlive the Applier.
    // The new files get their full size here; operations only overwrite.
    Applier(const std::vector<std::string>& oldFiles, const std::vector<std::size_t>& newSizes,
            std::string_view stream)
        : old_(oldFiles), reader_(stream) {
        for (const std::size_t size : newSizes) {
            files_.emplace_back(size, '\0');
        }
    }

    std::vector<std::string> Run() {
        if (reader_.Byte() != 2 || reader_.Number() != 0) {
            throw Broken("stream does not open group 0");
        }
        // Throws when newSizes is empty, so a stream for no files cannot succeed.
        Open(0);
        // Copies may be defined only between the opening of group 0 and the first other opcode.
        bool definitions = true;
        for (;;) {
            const std::uint8_t op = reader_.Byte();
            if (op == 1) {
                break;
            }
            if (op == 8) {
                if (!definitions) {
                    throw Broken("copy defined after the definitions");
                }
                sources_.push_back(ReadSource());
                continue;
            }
            definitions = false;
            Execute(op);
        }
        Close();
        if (!reader_.AtEnd()) {
            throw Broken("bytes after the end");
        }
        if (opened_ != files_.size()) {
            throw Broken("not every new file has a group");
        }
        return files_;
    }

private:
    // Groups must come as 0, 1, 2 without gap or repeat, so opened_ equal to files_.size() at the
    // end proves that every file was built. The assignment to group_ also resets the cursor and
    // both flags.
    void Open(std::size_t file) {
        if (file != opened_ || file >= files_.size()) {
            throw Broken("groups out of order");
        }
        group_ = {&files_[file], std::vector<bool>(files_[file].size(), false)};
        ++opened_;
    }

    void Close() {
        for (const bool placed : group_.Placed) {
            if (!placed) {
                throw Broken("a byte of new file " + std::to_string(opened_ - 1) +
                             " is not placed");
            }
        }
    }

    Source ReadSource() {
        Source source;
        // With a single old file the stream carries no file index, and reading one would shift
        // every later number.
        source.File = old_.size() > 1 ? reader_.Count() : 0;
        source.Position = reader_.Count();
        source.Length = reader_.Count();
        // Position is tested before it is subtracted, so the unsigned difference cannot wrap.
        if (source.File >= old_.size() || source.Position > old_[source.File].size() ||
            source.Length > old_[source.File].size() - source.Position) {
            throw Broken("copy outside its old file");
        }
        return source;
    }

    /// Claims [at, at + length) of the group's file for a positioned operation.
    std::size_t Claim(std::size_t distance, std::size_t length) {
        if (group_.HadLiteral || group_.HadCorrection) {
            throw Broken("positioned operation after the literal or the corrections");
        }
        // With Current at 10, distance 4 and length 6 claim bytes 14 to 19 and move Current to 20.
        // Bytes 10 to 13 stay free for the literal.
        const std::size_t at = group_.Current + distance;
        if (at > group_.Bytes->size() || length > group_.Bytes->size() - at) {
            throw Broken("operation past the end of its new file");
        }
        for (std::size_t i = at; i < at + length; ++i) {
            if (group_.Placed[i]) {
                throw Broken("a byte is placed twice");
            }
            group_.Placed[i] = true;
        }
        group_.Current = at + length;
        return at;
    }

    void Place(std::size_t distance, const Source& source) {
        const std::size_t at = Claim(distance, source.Length);
        group_.Bytes->replace(at, source.Length, old_[source.File], source.Position, source.Length);
    }

    // The value's bytes repeat, low byte first, and may stop midway: 0x1234 at width 2 and length
    // 5 gives 34 12 34 12 34.
    void Fill(std::size_t distance, std::uint32_t value, int width, std::size_t length) {
        const std::size_t at = Claim(distance, length);
        for (std::size_t i = 0; i < length; ++i) {
            (*group_.Bytes)[at + i] = static_cast<char>(value >> (8 * (i % width)));
        }
    }

    // The stream gives no length: one byte is read for each byte still free, in ascending order,
    // which leaves the whole file placed.
    void Literal() {
        if (group_.HadLiteral || group_.HadCorrection) {
            throw Broken("second literal, or literal after corrections");
        }
        group_.HadLiteral = true;
        for (std::size_t i = 0; i < group_.Bytes->size(); ++i) {
            if (!group_.Placed[i]) {
                (*group_.Bytes)[i] = static_cast<char>(reader_.Byte());
                group_.Placed[i] = true;
            }
        }
    }

    /// Adds a little-endian value of `width` bytes at a position, with wrap-around.
    void Add(std::size_t at, std::uint32_t value, int width) {
        // A correction does not mark its bytes as placed. As no literal may follow it, a byte
        // still free now makes Close throw.
        group_.HadCorrection = true;
        if (at > group_.Bytes->size() ||
            static_cast<std::size_t>(width) > group_.Bytes->size() - at) {
            throw Broken("correction past the end of its new file");
        }
        std::uint32_t current = 0;
        for (int i = 0; i < width; ++i) {
            current |=
                static_cast<std::uint32_t>(static_cast<std::uint8_t>((*group_.Bytes)[at + i]))
                << (8 * i);
        }
        current += value;
        // Only width bytes are written back, so a carry out of the top is dropped: at width 1,
        // 0xFF plus 2 gives 0x01.
        for (int i = 0; i < width; ++i) {
            (*group_.Bytes)[at + i] = static_cast<char>(current >> (8 * i));
        }
    }

    // Each position is a step from the one before, the first from the start of the file and not
    // from Current: steps 5 and 3 correct positions 5 and 8.
    void AddList(std::uint32_t value, int width) {
        const std::size_t count = reader_.Count();
        std::size_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            at += reader_.Count();
            Add(at, value, width);
        }
    }

    static int FillWidth(std::uint8_t op) {
        return op == 17 || op == 20 ? 1 : op == 18 || op == 21 ? 2 : 4;
    }

    const Source& Defined(std::size_t id) const {
        if (id >= sources_.size()) {
            throw Broken("unknown copy id");
        }
        return sources_[id];
    }

    // Run handles opcodes 1 and 8 itself. Where two arguments both come from the stream, the first
    // is read into a local, because C++ does not fix the order in which arguments are evaluated.
    void Execute(std::uint8_t op) {
        switch (op) {
            case 2:
                Close();
                Open(reader_.Count());
                return;
            case 3:
                Place(0, ReadSource());
                return;
            case 4: {
                const std::size_t distance = reader_.Count();
                Place(distance, ReadSource());
                return;
            }
            case 5:
                Literal();
                return;
            case 9:
                Place(0, Defined(reader_.Count()));
                return;
            case 10: {
                const std::size_t distance = reader_.Count();
                Place(distance, Defined(reader_.Count()));
                return;
            }
            case 11:
                // The file starts as zeros, yet the claim matters: without it the literal would
                // take these bytes as free.
                Fill(0, 0, 1, reader_.Count());
                return;
            case 12: {
                const std::size_t distance = reader_.Count();
                Fill(distance, 0, 1, reader_.Count());
                return;
            }
            case 13: {
                const std::size_t count = reader_.Count();
                std::size_t at = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    at += reader_.Count();
                    Add(at, reader_.Byte(), 1);
                }
                return;
            }
            case 14:
                AddList(reader_.Little(1), 1);
                return;
            case 15:
                AddList(reader_.Little(2), 2);
                return;
            case 16:
                AddList(reader_.Little(4), 4);
                return;
            case 17:
            case 18:
            case 19: {
                const int width = FillWidth(op);
                const std::uint32_t value = reader_.Little(width);
                Fill(0, value, width, reader_.Count());
                return;
            }
            case 20:
            case 21:
            case 22: {
                const std::size_t distance = reader_.Count();
                const int width = FillWidth(op);
                const std::uint32_t value = reader_.Little(width);
                Fill(distance, value, width, reader_.Count());
                return;
            }
            default:
                throw Broken("unknown opcode " + std::to_string(op));
        }
    }

    const std::vector<std::string>& old_;
    Reader reader_;
    std::vector<std::string> files_;
    std::vector<Source> sources_;
    Group group_;
    std::size_t opened_ = 0;
};

}  // namespace

AppliedStream ApplyChangeStream(const std::vector<std::string>& oldFiles,
                                const std::vector<std::size_t>& newSizes, std::string_view stream) {
    Applier applier(oldFiles, newSizes, stream);
    try {
        return {true, {}, applier.Run()};
    } catch (const Broken& broken) {
        return {false, broken.what(), {}};
    }
}

}  // namespace kolvane::test
