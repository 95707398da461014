// The tests' applier on a patch put together by hand from the format, so that the end-to-end tests
// that lean on it rest on something checked by itself.
#include <gtest/gtest.h>

#include <string>

#include "support/applier/apply.h"

namespace kolvane::test::applier {
namespace {

std::string U16(unsigned value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}
std::string U32(unsigned value) {
    return U16(value & 0xFFFF) + U16(value >> 16);
}
std::string Bytes(std::initializer_list<unsigned> bytes) {
    std::string out;
    for (const unsigned b : bytes) {
        out.push_back(static_cast<char>(b));
    }
    return out;
}
const std::string Reserved(10, '\0');

/// A FileItem without long names: the 8.3 name, attributes, size, date, time and checksum.
std::string Item(const std::string& name, const std::string& contents) {
    std::string item = name + std::string(14 - name.size(), '\0');
    item += U16(0x20) + U32(static_cast<unsigned>(contents.size())) + U16(0x5A21) + U16(0x6000);
    const auto sum = FileChecksum(contents);
    return item + std::string(sum.begin(), sum.end());
}

struct Amounts {
    unsigned Max = 0;
    unsigned Sum = 0;
    unsigned Sum2 = 0;
};
// What the entries below add to the header's amounts.
constexpr Amounts OfAdd{9, 9, 9};
constexpr Amounts OfDelete{3, 3, 3};
constexpr Amounts OfModify{10, 10, 10};
constexpr Amounts OfAll{10, 22, 22};

/// Level 900, narrow strings, no long names, one directory "SUB".
std::string Header(unsigned entries, Amounts amounts) {
    return U16(0x2A4B) + U16(900) + U16(0x8200) + U32(0) + U16(0) + U16(0) + U32(amounts.Max) +
           U32(amounts.Sum) + U32(amounts.Sum2) + U16(0) + U16(0) + U16(0x0004) + U32(entries) +
           U32(0) + U16(1) + Bytes({4}) + std::string("SUB\0", 4);
}

// "abcabcabc" as one compressed stream, as the compressor's own tests have it.
const std::string Compressed = Bytes({0xb5, 0x9c, 0x00, 0xff, 0x04, 0x00, 0x10, 0x81, 0x84, 0x62,
                                      0x58, 0xe0, 0x80, 0x03, 0x82, 0xe0, 0x20});

std::string AddEntry() {
    return U16(0x2440) + Reserved + Bytes({1}) + U32(9) + U32(17) + Item("NEW.TXT", "abcabcabc") +
           Compressed;
}

std::string DeleteEntry() {
    return U16(0x3442) + U16(0x0080) + Bytes({0}) + Reserved + Bytes({1}) + Item("GONE.TXT", "bye");
}

// Copy 4, then 4 more after a gap of 2 that the literal fills, then +1 on the first byte.
const std::string Stream = Bytes({2, 0, 3, 0, 4, 4, 2, 6, 4, 5, 'a', 'b', 13, 1, 0, 1, 1});

/// With `difference`, the entry lists one first difference: offset, old file, old byte, new file,
/// new byte.
std::string ModifyEntry(const std::string& oldContents, const std::string& difference = "") {
    const unsigned changeFlags = difference.empty() ? 0x01 : 0x11;
    return U16(0x4441) + Reserved + U16(changeFlags) + Bytes({1, 1}) + U32(17) + U32(17) +
           Item("A.BIN", oldContents) + Item("A.BIN", "1123ab6789") +
           (difference.empty() ? "" : Bytes({1}) + difference) + Stream;
}

const Tree OldTree = {{"a.bin", "0123456789"}, {"sub/gone.txt", "bye"}, {"keep.txt", "same"}};

TEST(Applier, ChecksumAsTheFormatDefinesIt) {
    EXPECT_EQ(FileChecksum("abc"),
              (std::array<std::uint8_t, 10>{3, 3, 0x00, 0x63, 0x62, 0x61, 0x01, 0x63, 0x62, 0x21}));
    EXPECT_EQ(FileChecksum(""), (std::array<std::uint8_t, 10>{}));
    EXPECT_EQ(FileChecksum(std::string(31, 'x'))[0], 0);
    EXPECT_EQ(FileChecksum(std::string(31, 'x'))[1], 1);
    // A range left out counts as zero bytes.
    EXPECT_EQ(FileChecksum("abcdef", {{.Position = 2, .Length = 3}}),
              FileChecksum(std::string("ab\0\0\0f", 6)));
}

TEST(Applier, AddsDeletesAndModifies) {
    const std::string patch =
        Header(3, OfAll) + AddEntry() + DeleteEntry() + ModifyEntry("0123456789") + U16(0x1000);
    const Tree expected = {{"A.BIN", "1123ab6789"}, {"NEW.TXT", "abcabcabc"}, {"keep.txt", "same"}};
    EXPECT_EQ(ApplyPatch(patch, OldTree), expected);
    const std::string firstDifference = Bytes({0, 0, '0', 0, '1'});
    EXPECT_EQ(
        ApplyPatch(Header(1, OfModify) + ModifyEntry("0123456789", firstDifference) + U16(0x1000),
                   {{"a.bin", "0123456789"}}),
        (Tree{{"A.BIN", "1123ab6789"}}));
}

TEST(Applier, RefusesWhatDoesNotFit) {
    const std::string end = U16(0x1000);
    struct Case {
        const char* What;
        std::string Patch;
        Tree Old;
    } cases[] = {
        {"an old file that changed",
         Header(1, OfModify) + ModifyEntry("0123456789") + end,
         {{"a.bin", "0123456788"}}},
        {"an old file that is missing",
         Header(1, OfDelete) + DeleteEntry() + end,
         {{"gone.txt", "bye"}}},
        {"a new file that the stream does not make",
         Header(1, OfModify) + ModifyEntry("0123456789") + end,
         {{"a.bin", "0123456789"}}},
        {"a count of entries that is wrong", Header(2, OfAdd) + AddEntry() + end, {}},
        {"amounts that are wrong", Header(1, OfModify) + AddEntry() + end, {}},
        {"a first difference after bytes that differ",
         Header(1, OfModify) + ModifyEntry("0123456789", Bytes({4, 0, '4', 0, 'a'})) + end,
         {{"a.bin", "0123456789"}}},
    };
    // The third case's new item has a checksum that the stream's result does not have.
    constexpr std::size_t ChecksumInItem = 24;
    cases[2].Patch[cases[2].Patch.rfind("A.BIN") + ChecksumInItem + 3] ^= 1;
    for (const Case& c : cases) {
        EXPECT_THROW(ApplyPatch(c.Patch, c.Old), FormatError) << c.What;
    }
}

TEST(Applier, RefusesAPatchCutAtAnyByte) {
    const std::string patch =
        Header(3, OfAll) + AddEntry() + DeleteEntry() + ModifyEntry("0123456789") + U16(0x1000);
    for (std::size_t length = 0; length < patch.size(); ++length) {
        EXPECT_THROW(ApplyPatch(patch.substr(0, length), OldTree), FormatError) << length;
    }
}

}  // namespace
}  // namespace kolvane::test::applier
