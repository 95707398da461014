#include "util/checksum.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sandbox.h"

namespace kolvane::util {
namespace {

/// The checksum by its definition: byte i turned (L - i) times, each register by itself.
FileChecksum ByDefinition(std::string_view file) {
    auto turned = [](u32 byte, std::size_t times, u32 width) {
        u32 x = byte;
        for (std::size_t t = 0; t < times % width; ++t) {
            x = ((x >> (width - 8)) | (x << 8)) & ((1u << width) - 1);
        }
        return x;
    };
    const std::size_t length = file.size();
    FileChecksum sum{.Phase31 = static_cast<u8>(length % 31),
                     .Phase30 = static_cast<u8>(length % 30)};
    for (std::size_t i = 0; i < length; ++i) {
        sum.Reg31 ^= turned(static_cast<u8>(file[i]), length - i, 31);
        sum.Reg30 ^= turned(static_cast<u8>(file[i]), length - i, 30);
    }
    return sum;
}

FileChecksum Appended(std::string_view file, ChecksumMode mode = ChecksumMode::EIGHT_BITS) {
    FileChecksum sum;
    AppendToChecksum(sum, AsBytes(file), mode);
    return sum;
}

TEST(FileChecksum, AbcAsWorkedOutByHand) {
    const FileChecksum expected{
        .Phase31 = 3, .Phase30 = 3, .Reg31 = 0x61626300, .Reg30 = 0x21626301};
    EXPECT_EQ(Appended("abc"), expected);
    EXPECT_EQ(ByDefinition("abc"), expected);

    FileChecksum fromPhases{.Phase31 = 3, .Phase30 = 3};
    UpdateChecksum(AsBytes("abc"), 0, fromPhases);
    EXPECT_EQ(fromPhases, expected);
}

TEST(FileChecksum, OneBitModeTurnsByOneBit) {
    // a: 0x61 -> 0xC2; b: 0xC2 ^ 0x62 = 0xA0 -> 0x140; c: 0x140 ^ 0x63 = 0x123 -> 0x246.
    const FileChecksum expected{.Phase31 = 3, .Phase30 = 3, .Reg31 = 0x246, .Reg30 = 0x246};
    EXPECT_EQ(Appended("abc", ChecksumMode::ONE_BIT), expected);
    EXPECT_EQ(Appended("", ChecksumMode::ONE_BIT), Appended(""));
}

TEST(FileChecksum, EveryShortLengthAndStartAgreesWithTheDefinition) {
    // Bytes go eight at a time where they can: every length around a word, at every alignment.
    const std::string bytes = test::RandomBytes(64, 5);
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t length = 0; length <= 40; ++length) {
            const std::string_view file = std::string_view(bytes).substr(start, length);
            ASSERT_EQ(Appended(file), ByDefinition(file)) << start << " " << length;
            FileChecksum fromPhases{.Phase31 = static_cast<u8>(length % 31),
                                    .Phase30 = static_cast<u8>(length % 30)};
            UpdateChecksum(AsBytes(file), 0, fromPhases);
            ASSERT_EQ(fromPhases, ByDefinition(file)) << start << " " << length;
        }
    }
}

TEST(FileChecksum, PhasesOfA31ByteFile) {
    const FileChecksum sum = Appended(std::string(31, 'x'));
    EXPECT_EQ(sum.Phase31, 0);
    EXPECT_EQ(sum.Phase30, 1);
}

TEST(FileChecksum, PiecesInAnyOrderGiveTheWholeFile) {
    const std::string file = test::RandomBytes(5000, 7);
    const FileChecksum whole = ByDefinition(file);
    EXPECT_EQ(Appended(file), whole);

    FileChecksum inPieces;
    AppendToChecksum(inPieces, AsBytes(std::string_view(file).substr(0, 1234)));
    AppendToChecksum(inPieces, AsBytes(std::string_view(file).substr(1234)));
    EXPECT_EQ(inPieces, whole);

    // Backwards, in pieces of uneven sizes, into a checksum that has only the phases.
    FileChecksum backwards{.Phase31 = whole.Phase31, .Phase30 = whole.Phase30};
    for (std::size_t end = file.size(); end > 0;) {
        const std::size_t start = end > 257 ? end - 257 : 0;
        UpdateChecksum(AsBytes(std::string_view(file).substr(start, end - start)),
                       static_cast<u32>(start), backwards);
        end = start;
    }
    EXPECT_EQ(backwards, whole);
}

TEST(FileChecksum, AddingARangeAgainZeroesIt) {
    std::string file = test::RandomBytes(3000, 11);
    FileChecksum sum = Appended(file);
    UpdateChecksum(AsBytes(std::string_view(file).substr(100, 200)), 100, sum);
    const FileChecksum unchanged = sum;
    UpdateChecksum({}, 77, sum);
    EXPECT_EQ(sum, unchanged);

    std::fill(file.begin() + 100, file.begin() + 300, '\0');
    EXPECT_EQ(sum, Appended(file));
}

TEST(FileChecksum, IsLinearSoItCollides) {
    // One bit flipped at two places 930 = 31 x 30 bytes apart turns the same way in both
    // registers, and the two changes cancel.
    std::string a = test::RandomBytes(2000, 3);
    std::string b = a;
    b[10] ^= 0x04;
    b[940] ^= 0x04;
    EXPECT_EQ(Appended(a), Appended(b));
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kolvane::util
