#include "patchfile/data_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "platform/posix/simulation.h"
#include "support/applier/decompressor.h"
#include "support/call_fixture.h"
#include "util/encoding.h"
#include "util/file_system.h"

namespace kolvane::patchfile {
namespace {

/// What an entry writer hands to the stream: a piece of bytes, a single byte or a number.
using Write = std::variant<std::string, u8, i32>;

class DataStreamTest : public test::CallFixture {
protected:
    ~DataStreamTest() override { platform::Machine = {}; }

    static util::Stream OpenFile(const char* name = "data.bin") {
        util::Stream file = util::FNfopen(util::NarrowToFN(name), platform::OpenMode::CREATE);
        EXPECT_TRUE(file.IsOpen());
        return file;
    }

    /// Writes through a stream into `file`, and returns the bytes handed over.
    static std::string WriteAll(util::Stream& file, const std::vector<Write>& writes,
                                StreamLengths& lengths) {
        std::string handed;
        DataStream stream;
        BeginPatchStream(stream, file);
        for (const Write& write : writes) {
            if (const auto* bytes = std::get_if<std::string>(&write)) {
                WritePatchStream(stream, AsBytes(*bytes));
                handed += *bytes;
            } else if (const auto* byte = std::get_if<u8>(&write)) {
                WriteStreamByte(stream, *byte);
                handed += static_cast<char>(*byte);
            } else {
                const i32 value = std::get<i32>(write);
                std::array<u8, util::MaxNumberBytes> encoded;
                const std::size_t length = util::EncodeNumber(value, encoded);
                EXPECT_EQ(WriteStreamNumber(stream, value), length);
                handed.append(reinterpret_cast<const char*>(encoded.data()), length);
            }
        }
        lengths = FinishPatchStream(stream);
        return handed;
    }
};

std::vector<std::vector<Write>> Patterns() {
    std::vector<Write> change;  // the single bytes and numbers of a change stream
    for (int i = 0; i < 3000; ++i) {
        change.emplace_back(static_cast<u8>(i * 7));
        change.emplace_back(static_cast<i32>(i * i * 37 - 500000));
    }
    // Around the buffer's edges: 8191 bytes are collected in two pieces, 8192 pass on whole, and
    // 100 waiting bytes are completed to a full buffer before the rest of 8092 passes on.
    return {
        {},
        {std::string("x")},
        {std::string(8191, 'a')},
        {std::string(8192, 'b')},
        {test::RandomBytes(100, 1), test::RandomBytes(8092, 2), test::RandomBytes(5, 3)},
        {test::RandomBytes(2047, 4), test::RandomBytes(1, 5), test::RandomBytes(100000, 6)},
        change,
        {test::RandomBytes(3000, 7), u8{9}, i32{-70000}, test::RandomBytes(300000, 8), u8{1}},
    };
}

TEST_F(DataStreamTest, RawDataReachesTheFileAsItIs) {
    settings::Call.Compress = false;
    for (const auto& writes : Patterns()) {
        util::Stream file = OpenFile();
        StreamLengths lengths;
        const std::string handed = WriteAll(file, writes, lengths);
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(test::ReadWholeFile("data.bin"), handed);
        EXPECT_EQ(lengths.DataLength, handed.size());
        EXPECT_EQ(lengths.StoredLength, handed.size());
    }
}

TEST_F(DataStreamTest, CompressedDataIsOneStream) {
    settings::Call.Compress = true;
    for (const auto& writes : Patterns()) {
        util::Stream file = OpenFile();
        StreamLengths lengths;
        const std::string handed = WriteAll(file, writes, lengths);
        ASSERT_TRUE(file.Close());
        const std::string stored = test::ReadWholeFile("data.bin");
        EXPECT_EQ(test::applier::Decompress(stored), handed);
        EXPECT_EQ(lengths.DataLength, handed.size());
        EXPECT_EQ(lengths.StoredLength, stored.size());
    }
}

TEST_F(DataStreamTest, AFailedWriteIsErrorSixteen) {
    for (const bool compress : {false, true}) {
        settings::Call.Compress = compress;
        const std::vector<Write> writes = {test::RandomBytes(70000, 9), u8{1}, i32{5}};
        int failing = 1;
        for (;; ++failing) {
            util::Stream file = OpenFile();
            int count = 0;
            platform::Machine.Fails = [&](platform::Operation operation) {
                return operation == platform::Operation::WRITE && ++count == failing;
            };
            StreamLengths lengths;
            const int error = test::ErrorOf([&] { WriteAll(file, writes, lengths); });
            platform::Machine = {};
            if (count < failing) {
                EXPECT_EQ(error, 0);
                break;
            }
            EXPECT_EQ(error, 16) << "write " << failing;
            file.Recover();
        }
        EXPECT_GT(failing, 2);
    }
}

TEST_F(DataStreamTest, APatchPastItsPositionsIsErrorSixteen) {
    for (const bool compress : {false, true}) {
        settings::Call.Compress = compress;
        util::Stream file = OpenFile();
        ASSERT_TRUE(file.Seek(0x7FFFFFFFu - 4000));
        StreamLengths lengths;
        EXPECT_EQ(test::ErrorOf([&] { WriteAll(file, {test::RandomBytes(3000, 1)}, lengths); }), 0);
        EXPECT_EQ(test::ErrorOf([&] { WriteAll(file, {test::RandomBytes(3000, 2)}, lengths); }),
                  16);
        file.Recover();
    }
}

}  // namespace
}  // namespace kolvane::patchfile
