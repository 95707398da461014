#include <gtest/gtest.h>

#include <memory>

#include "platform/posix/simulation.h"
#include "support/sandbox.h"
#include "util/stream.h"

namespace kolvane::test {
namespace {

using platform::Machine;
using platform::OpenMode;
using platform::Operation;
using util::Stream;
using util::StreamKind;

class StreamTest : public ::testing::Test {
protected:
    ~StreamTest() override { Machine = {}; }

    static Stream OpenStream(const char16_t* name, OpenMode mode, StreamKind kind) {
        return Stream(platform::Open(name, mode), kind);
    }

    static std::string ReadAll(Stream& stream, std::size_t piece) {
        std::string all;
        std::string buffer(piece, '\0');
        for (;;) {
            const std::size_t count = stream.Read({reinterpret_cast<u8*>(buffer.data()), piece});
            all.append(buffer, 0, count);
            if (count < piece) {
                return all;
            }
        }
    }

    /// What a text stream makes of these disk bytes, worked out the simple way.
    static std::string TextModel(const std::string& disk) {
        std::string text;
        for (std::size_t i = 0; i < disk.size() && disk[i] != '\x1A'; ++i) {
            if (disk[i] == '\r' && i + 1 < disk.size() && disk[i + 1] == '\n') {
                continue;
            }
            text += disk[i];
        }
        return text;
    }

    Sandbox Folder;
};

TEST_F(StreamTest, BinaryBytesComeBackInAnyPieces) {
    const std::string data = RandomBytes(200000, 1);
    Stream out = OpenStream(u"data", OpenMode::CREATE, StreamKind::BINARY);
    ASSERT_TRUE(out.IsOpen());
    EXPECT_TRUE(out.Write(std::string_view(data).substr(0, 1000)));
    EXPECT_TRUE(out.Write(std::string_view(data).substr(1000)));
    EXPECT_EQ(out.Position(), data.size());
    EXPECT_EQ(out.Size(), data.size());  // still partly in the buffer
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(ReadWholeFile("data"), data);

    for (const std::size_t piece : {std::size_t{1}, std::size_t{4095}, std::size_t{70000}}) {
        Stream in = OpenStream(u"data", OpenMode::READ, StreamKind::BINARY);
        EXPECT_EQ(ReadAll(in, piece), data) << piece;
        EXPECT_EQ(in.Position(), data.size());
        EXPECT_FALSE(in.Failed());
    }
}

TEST_F(StreamTest, SeeksReadsAndWritesInTurn) {
    WriteWholeFile("f", "0123456789");
    Stream stream = OpenStream(u"f", OpenMode::UPDATE, StreamKind::BINARY);
    u8 three[3];
    EXPECT_EQ(stream.Read(three), 3u);
    EXPECT_TRUE(stream.Write("ab"));  // goes where reading stopped
    EXPECT_EQ(stream.Position(), 5u);
    EXPECT_EQ(stream.Read(three), 3u);
    EXPECT_EQ(std::string(three, three + 3), "567");
    EXPECT_TRUE(stream.Seek(8));
    EXPECT_TRUE(stream.Write("XYZ"));
    EXPECT_EQ(stream.Size(), 11u);
    EXPECT_TRUE(stream.Seek(0));
    EXPECT_EQ(ReadAll(stream, 100), "012ab567XYZ");
    EXPECT_TRUE(stream.Truncate(4));
    EXPECT_EQ(stream.Position(), 4u);
    EXPECT_TRUE(stream.Write("!"));
    EXPECT_TRUE(stream.SeekToEnd());
    EXPECT_EQ(stream.Position(), 5u);
    EXPECT_TRUE(stream.Close());
    EXPECT_EQ(ReadWholeFile("f"), "012a!");
}

TEST_F(StreamTest, TextModeWritesCrLf) {
    Stream out = OpenStream(u"t", OpenMode::CREATE, StreamKind::TEXT);
    EXPECT_TRUE(out.Write("one\ntwo\r\n\nend"));
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(ReadWholeFile("t"), "one\r\ntwo\r\r\n\r\nend");
}

TEST_F(StreamTest, TextModeReadsLinesAndStopsAt1A) {
    const std::string disk = "first\r\nlone\rcr\r\n\r\nlast\x1Ahidden\r\n";
    WriteWholeFile("t", disk);
    Stream in = OpenStream(u"t", OpenMode::READ, StreamKind::TEXT);
    EXPECT_EQ(in.ReadLine(), "first\n");
    EXPECT_EQ(in.Position(), 7u);
    EXPECT_EQ(in.ReadLine(3), "lon");
    EXPECT_EQ(in.ReadLine(), "e\rcr\n");
    EXPECT_EQ(in.ReadLine(), "\n");
    EXPECT_EQ(in.ReadLine(), "last");
    EXPECT_EQ(in.ReadLine(), std::nullopt);
    EXPECT_EQ(in.Position(), disk.find('\x1A'));
    EXPECT_FALSE(in.Failed());
    // A seek forgets the end, as it does in the C library.
    EXPECT_TRUE(in.Seek(disk.find('\x1A') + 1));
    EXPECT_EQ(in.ReadLine(), "hidden\n");

    Stream binary = OpenStream(u"t", OpenMode::READ, StreamKind::BINARY);
    EXPECT_EQ(binary.ReadLine(), "first\r\n");
    EXPECT_EQ(ReadAll(binary, 7), disk.substr(7));
}

TEST_F(StreamTest, TextModeJoinsCrLfAcrossBufferEdges) {
    for (const std::size_t at : {std::size_t{4095}, std::size_t{65535}, std::size_t{65536}}) {
        std::string disk(at, 'a');
        disk += "\r\nb\r";
        disk += std::string(70000, 'c') + "\r\x1A";
        WriteWholeFile("t", disk);
        Stream in = OpenStream(u"t", OpenMode::READ, StreamKind::TEXT);
        EXPECT_EQ(ReadAll(in, 1000), TextModel(disk)) << at;
    }
}

TEST_F(StreamTest, DelayedWriteFailureIsStickyAndReportedByClose) {
    Stream out = OpenStream(u"f", OpenMode::CREATE, StreamKind::BINARY);
    Machine.Fails = [](Operation operation) { return operation == Operation::WRITE; };
    EXPECT_TRUE(out.Write("buffered"));  // nothing reaches the disk yet
    EXPECT_FALSE(out.Flush());
    EXPECT_TRUE(out.Failed());
    Machine = {};
    EXPECT_FALSE(out.Write("more"));
    EXPECT_FALSE(out.Seek(0));
    EXPECT_FALSE(out.Close());
    EXPECT_FALSE(out.IsOpen());
    EXPECT_EQ(platform::OpenHandleCount(), 0);
    EXPECT_EQ(ReadWholeFile("f"), "");

    // A large write fails while it is made.
    Stream big = OpenStream(u"g", OpenMode::CREATE, StreamKind::BINARY);
    Machine.Fails = [](Operation operation) { return operation == Operation::WRITE; };
    EXPECT_FALSE(big.Write(RandomBytes(100000, 2)));
    Machine = {};
    EXPECT_FALSE(big.Close());
}

TEST_F(StreamTest, RecoverDropsTheFailureAndTheUnwrittenBytes) {
    Stream out = OpenStream(u"f", OpenMode::CREATE, StreamKind::BINARY);
    EXPECT_TRUE(out.Write("kept"));
    EXPECT_TRUE(out.Flush());
    EXPECT_TRUE(out.Write(" lost"));
    Machine.Fails = [](Operation operation) { return operation == Operation::WRITE; };
    EXPECT_FALSE(out.Flush());
    Machine = {};
    out.Recover();
    EXPECT_FALSE(out.Failed());
    EXPECT_EQ(out.Position(), 4u);
    EXPECT_TRUE(out.Write(" end"));
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(ReadWholeFile("f"), "kept end");
}

TEST_F(StreamTest, ReadAndCloseFailuresAreReported) {
    WriteWholeFile("f", "abc");
    Stream in = OpenStream(u"f", OpenMode::READ, StreamKind::BINARY);
    Machine.Fails = [](Operation operation) { return operation == Operation::READ; };
    u8 byte[1];
    EXPECT_EQ(in.Read(byte), 0u);
    EXPECT_TRUE(in.Failed());
    Machine = {};
    EXPECT_EQ(in.Read(byte), 0u);
    EXPECT_EQ(in.ReadLine(), std::nullopt);
    EXPECT_FALSE(in.Close());

    Stream out = OpenStream(u"f", OpenMode::CREATE, StreamKind::BINARY);
    EXPECT_TRUE(out.Write("x"));
    Machine.Fails = [](Operation operation) { return operation == Operation::CLOSE; };
    EXPECT_FALSE(out.Close());
    EXPECT_EQ(platform::OpenHandleCount(), 0);
}

TEST_F(StreamTest, MovingHandsTheFileOverAndDestroyingFlushes) {
    {
        Stream first = OpenStream(u"f", OpenMode::CREATE, StreamKind::TEXT);
        EXPECT_TRUE(first.Write("a\n"));
        Stream second = std::move(first);
        // The moved-from stream is what this checks.
        EXPECT_FALSE(
            first.IsOpen());  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
        EXPECT_TRUE(second.Write("b\n"));
        Stream third;
        EXPECT_FALSE(third.Write("x"));
        EXPECT_FALSE(third.Close());
        third = std::move(second);
    }
    EXPECT_EQ(ReadWholeFile("f"), "a\r\nb\r\n");
    EXPECT_EQ(platform::OpenHandleCount(), 0);
}

}  // namespace
}  // namespace kolvane::test
