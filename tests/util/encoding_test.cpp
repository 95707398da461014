#include "util/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "swapix/object.h"
#include "util/file_system.h"
#include "util/messages.h"

namespace kolvane::util {
namespace {

using ::testing::ElementsAreArray;

ByteBuffer Number(i32 value) {
    ByteBuffer bytes;
    AppendNumber(bytes, value);
    return bytes;
}

/// A stream that hands out its bytes `pieceSize` at a time, as a file's reader does.
struct PiecedStream {
    PiecedStream(ByteBuffer bytes, std::size_t pieceSize) : All(std::move(bytes)) {
        Stream.Refill = [this, pieceSize]() {
            const std::size_t n = std::min(pieceSize, All.size() - Next);
            Bytes piece{All.data() + Next, n};
            Next += n;
            return piece;
        };
    }
    ByteBuffer All;
    std::size_t Next = 0;
    ByteStream Stream;
};

TEST(PatchNumber, EncodesEachClassAsWorkedOutByHand) {
    const struct {
        i32 Value;
        ByteBuffer Bytes;
    } cases[] = {
        {0, {0x00}},
        {-1, {0x81}},
        {63, {0x3F}},
        {64, {0x40, 0x40}},
        {300, {0x41, 0x2C}},
        {-300, {0xC1, 0x2C}},
        {8191, {0x5F, 0xFF}},
        {8192, {0x60, 0x00, 0x20}},
        {1000000, {0x6F, 0x40, 0x42}},
        {1048575, {0x6F, 0xFF, 0xFF}},
        {1048576, {0x70, 0x00, 0x00, 0x10}},
        {134217727, {0x77, 0xFF, 0xFF, 0xFF}},
        {134217728, {0x78, 0x00, 0x00, 0x00, 0x08}},
        {2147483647, {0x78, 0xFF, 0xFF, 0xFF, 0x7F}},
        {-2147483647, {0xF8, 0xFF, 0xFF, 0xFF, 0x7F}},
        {INT32_MIN, {0xF8, 0x00, 0x00, 0x00, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_THAT(Number(c.Value), ElementsAreArray(c.Bytes));
        PiecedStream stream(c.Bytes, 1);
        EXPECT_EQ(DecodeNumber(stream.Stream), c.Value);
        EXPECT_TRUE(stream.Stream.Data.empty());
    }
}

TEST(PatchNumber, DecodesAnyClassForAnyMagnitude) {
    PiecedStream twoBytes({0x40, 0x05, 0x7B, 0x01, 0x02, 0x03, 0x04, 0x60, 0x00, 0x00}, 3);
    EXPECT_EQ(DecodeNumber(twoBytes.Stream), 5);
    EXPECT_EQ(DecodeNumber(twoBytes.Stream), 0x04030201);  // the low bits of 0x7B do not count
    EXPECT_EQ(DecodeNumber(twoBytes.Stream), 0);
}

TEST(PatchNumber, EndOfDataInsideANumberIsFailure) {
    for (const ByteBuffer& bytes : {ByteBuffer{}, ByteBuffer{0x41}, ByteBuffer{0x78, 1, 2, 3}}) {
        PiecedStream stream(bytes, 2);
        EXPECT_EQ(DecodeNumber(stream.Stream), std::nullopt);
    }
    ByteStream noRefill{.Data = {}, .Refill = nullptr};
    EXPECT_EQ(DecodeNumber(noRefill), std::nullopt);
}

TEST(PatchNumber, RoundTripsAcrossTheRange) {
    ByteBuffer bytes;
    std::vector<i32> values;
    for (i64 v = -2147483647; v <= 2147483647; v += 9999991) {
        values.push_back(static_cast<i32>(v));
        AppendNumber(bytes, static_cast<i32>(v));
    }
    PiecedStream stream(bytes, 7);
    for (const i32 v : values) {
        ASSERT_EQ(DecodeNumber(stream.Stream), v);
    }
    EXPECT_EQ(DecodeNumber(stream.Stream), std::nullopt);
}

ByteBuffer Wide(FNStringView text) {
    ByteBuffer bytes;
    EXPECT_TRUE(AppendPackedString(bytes, text, StringForm::WIDE));
    return bytes;
}

TEST(PackedString, WideItemsAsWorkedOutByHand) {
    EXPECT_THAT(Wide(u""), ElementsAreArray({0x00, 0x00}));
    EXPECT_THAT(Wide(u"A\x7F"), ElementsAreArray({0x02, 0x02, 0x41, 0x7F}));
    EXPECT_THAT(Wide(u"\x80\x3FFF"), ElementsAreArray({0x02, 0x04, 0x80, 0x80, 0xBF, 0xFF}));
    EXPECT_THAT(Wide(u"\x4000"
                     u"a"),
                ElementsAreArray({0x02, 0x04, 0xC1, 0x00, 0x40, 0x61}));
    // A run takes every following character of 0x80 and above, the two-byte ones too.
    EXPECT_THAT(Wide(u"\x5000\x0100\x0041"),
                ElementsAreArray({0x03, 0x06, 0xC2, 0x00, 0x50, 0x00, 0x01, 0x41}));
}

TEST(PackedString, LongCountsAndLongRunsTakeTheEscape) {
    const ByteBuffer letters = Wide(FNString(300, u'x'));
    ASSERT_EQ(letters.size(), 6u + 300);
    EXPECT_THAT(ByteBuffer(letters.begin(), letters.begin() + 6),
                ElementsAreArray({0xFF, 0x2C, 0x01, 0xFF, 0x2C, 0x01}));

    const ByteBuffer runs = Wide(FNString(64, u'\x4000'));
    ASSERT_EQ(runs.size(), 2u + 1 + 126 + 1 + 2);
    EXPECT_EQ(runs[2], 0xC0 + 63);
    EXPECT_EQ(runs[2 + 1 + 126], 0xC1);

    ByteBuffer count;
    AppendCount(count, 255);
    AppendCount(count, 254);
    EXPECT_THAT(count, ElementsAreArray({0xFF, 0xFF, 0x00, 0xFE}));
}

TEST(PackedString, PackNameMovesTheLimitsDownByOne) {
    ByteBuffer bytes;
    ASSERT_TRUE(PackName(bytes, u"\x7F\x3FFF"));
    EXPECT_THAT(bytes, ElementsAreArray({0x02, 0x05, 0x80, 0x7F, 0xC1, 0xFF, 0x3F}));
}

TEST(PackedString, WideRoundTripInSmallPieces) {
    const FNString texts[] = {u"", u"plain", FNString(259, u'\x4000'),
                              u"mixed \x00e9\x4e2d\x6587 text \xFFFF\x0080 end"};
    ByteBuffer bytes;
    for (const FNString& text : texts) {
        AppendBytes(bytes, Wide(text));
    }
    PiecedStream stream(bytes, 5);
    for (const FNString& text : texts) {
        EXPECT_EQ(ReadPackedString(stream.Stream, StringForm::WIDE), text);
    }
}

TEST(PackedString, MalformedWideStringsAreRefused) {
    const ByteBuffer cases[] = {
        {0x02, 0x01, 0x41},                    // fewer characters than counted
        {0x01, 0x02, 0x41, 0x42},              // bytes left over
        {0x01, 0x02, 0xC2, 0x00},              // a run beyond the count
        {0x02, 0x03, 0xC2, 0x00, 0x50},        // a run beyond the bytes
        {0x01, 0x01, 0x80},                    // a pair cut short
        {0x01, 0x04, 0x41, 0x41, 0x41, 0x41},  // more bytes than characters can take
        {0x03, 0x03, 0x41},                    // the data ends
    };
    for (const ByteBuffer& bytes : cases) {
        PiecedStream stream(bytes, 64);
        EXPECT_EQ(ReadPackedString(stream.Stream, StringForm::WIDE), std::nullopt);
    }
    PiecedStream tooLong(Wide(FNString(260, u'x')), 64);
    EXPECT_EQ(ReadPackedString(tooLong.Stream, StringForm::WIDE), std::nullopt);
    PiecedStream allowed(Wide(FNString(260, u'x')), 64);
    EXPECT_EQ(ReadPackedString(allowed.Stream, StringForm::WIDE, 260), FNString(260, u'x'));
}

TEST(PackedString, AWideCountOfZeroIsTheEmptyStringWhateverTheLength) {
    // No bytes follow the length of an empty string: the next byte is the next field's.
    for (const ByteBuffer& bytes :
         {ByteBuffer{0x00, 0x01, 0x41}, ByteBuffer{0x00, 0xFF, 0x05, 0x00, 0x41}}) {
        PiecedStream stream(bytes, 2);
        EXPECT_EQ(ReadPackedString(stream.Stream, StringForm::WIDE), u"");
        u8 next = 0;
        ASSERT_TRUE(StreamRead({&next, 1}, stream.Stream));
        EXPECT_EQ(next, 0x41);
    }
}

TEST(NarrowString, CountsTheNulAndReadsUpToIt) {
    SetFileApiMode(CodePage::OEM);
    ByteBuffer bytes;
    ASSERT_TRUE(AppendPackedString(bytes, u"AB", StringForm::NARROW));
    EXPECT_THAT(bytes, ElementsAreArray({0x03, 0x41, 0x42, 0x00}));
    ASSERT_TRUE(AppendPackedString(bytes, u"", StringForm::NARROW));
    EXPECT_FALSE(AppendPackedString(bytes, FNString(260, u'x'), StringForm::NARROW));
    ASSERT_TRUE(AppendPackedString(bytes, FNString(259, u'y'), StringForm::NARROW));
    AppendBytes(bytes, ByteBuffer{0x04, 0x43, 0x00, 0x44, 0x00});  // stops at the first NUL
    AppendBytes(bytes, ByteBuffer{0x00});                          // a count of 0

    PiecedStream stream(bytes, 3);
    EXPECT_EQ(ReadPackedString(stream.Stream, StringForm::NARROW), u"AB");
    EXPECT_EQ(ReadPackedString(stream.Stream, StringForm::NARROW), u"");
    EXPECT_EQ(ReadPackedString(stream.Stream, StringForm::NARROW), FNString(259, u'y'));
    EXPECT_EQ(ReadPackedString(stream.Stream, StringForm::NARROW), u"C");
    EXPECT_EQ(ReadPackedString(stream.Stream, StringForm::NARROW), u"");
    EXPECT_EQ(ReadPackedString(stream.Stream, StringForm::NARROW), std::nullopt);

    PiecedStream tooLong(ByteBuffer{0xFF, 0x05, 0x01, 0x41}, 8);
    EXPECT_EQ(ReadPackedString(tooLong.Stream, StringForm::NARROW), std::nullopt);
    PiecedStream cut(ByteBuffer{0x05, 0x41, 0x42}, 8);
    EXPECT_EQ(ReadPackedString(cut.Stream, StringForm::NARROW), std::nullopt);
}

TEST(StreamRead, CopiesAcrossPiecesAndFailsAtTheEnd) {
    PiecedStream stream({1, 2, 3, 4, 5}, 2);
    u8 four[4] = {};
    ASSERT_TRUE(StreamRead(four, stream.Stream));
    EXPECT_THAT(four, ElementsAreArray({1, 2, 3, 4}));
    EXPECT_TRUE(StreamRead({}, stream.Stream));
    u8 two[2] = {};
    EXPECT_FALSE(StreamRead(two, stream.Stream));
    EXPECT_EQ(two[0], 5);
}

/// The number with which `parse` ends the call; 0 when it returns.
template <typename Parse>
int ErrorOf(Parse&& parse) {
    try {
        parse();
    } catch (const FatalExit& exit) {
        return exit.ErrorNumber;
    }
    return 0;
}

TEST(ParseNumberTest, SuffixesOverrideTheRadix) {
    const struct {
        std::string_view Text;
        u32 Radix;
        i32 Value;
    } cases[] = {
        {"1Fh", 10, 31},
        {"1fH", 10, 31},
        {"17o", 10, 15},
        {"101b", 16, 5},
        {"12.", 16, 12},
        {"1B", 16, 1},
        {"h", 10, 0},
        {"", 10, 0},
        {"ff", 16, 255},
        {"777", 8, 511},
        {"2147483647", 10, 2147483647},
        // A RADIX statement may set any value; past 16 the sixteen digits weigh the radix.
        {"00", 1, 0},
        {"1F", 20, 35},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseNumber(c.Text, c.Radix), c.Value) << c.Text;
    }
}

TEST(ParseNumberTest, BadDigitsAndOverflowEndTheCall) {
    EXPECT_EQ(ErrorOf([] { ParseNumber("19", 8); }), 110);
    EXPECT_EQ(ErrorOf([] { ParseNumber("12G", 16); }), 110);
    EXPECT_EQ(ErrorOf([] { ParseNumber("2147483648", 10); }), 111);
    EXPECT_EQ(ErrorOf([] { ParseNumber("FFFFFFFFFh", 10); }), 111);
    // A radix below 2 has no digit but 0, and radix 0 none: a bad digit, never an internal error.
    EXPECT_EQ(ErrorOf([] { ParseNumber("0", 0); }), 110);
    EXPECT_EQ(ErrorOf([] { ParseNumber("2", 1); }), 110);
}

TEST(ParseNumberTest, ABadDigitIsNamedByItsByteCode) {
    static std::string text;
    const auto dispatcher = Messages.Dispatcher;
    const ScopeGuard restore([dispatcher] { Messages.Dispatcher = dispatcher; });
    Messages.Dispatcher = [](DispatcherCode code, const DispatcherDatum& datum) {
        if (code == DispatcherCode::ERROR_TEXT) {
            text = std::get<std::string_view>(datum);
        }
        return Answer::GO_ON;
    };
    const struct {
        std::string_view Text;
        std::string_view Code;
    } cases[] = {{"12G", "code 71)"}, {"1\xE9", "code 233)"}, {"\x80", "code 128)"}};
    for (const auto& c : cases) {
        text.clear();
        EXPECT_EQ(ErrorOf([&] { ParseNumber(c.Text, 16); }), 110);
        EXPECT_NE(text.find(c.Code), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kolvane::util

namespace kolvane::util {
namespace {

TEST(AppendObjectData, AppendsEveryByteAcrossPieces) {
    const test::Sandbox folder;
    swapix::SXPrepare();
    swapix::SXInit("append.swp");
    const ScopeGuard stop([] { swapix::SXShutdown(); });
    swapix::SXObject destination;
    swapix::SXObject source;
    swapix::SXObjectCreate(destination);
    swapix::SXObjectCreate(source);
    const std::string head = test::RandomBytes(4000, 1);
    const std::string tail = test::RandomBytes(1300, 2);
    swapix::SXWrite(destination, head.data(), 0, static_cast<u32>(head.size()));
    swapix::SXWrite(source, tail.data(), 0, static_cast<u32>(tail.size()));

    AppendObjectData(destination, source);
    swapix::SXObject empty;
    swapix::SXObjectCreate(empty);
    AppendObjectData(destination, empty);

    ASSERT_EQ(destination.Size, head.size() + tail.size());
    std::string all(destination.Size, '\0');
    swapix::SXRead(destination, all.data(), 0, destination.Size);
    EXPECT_EQ(all, head + tail);
    EXPECT_EQ(source.Size, tail.size());
    swapix::SXObjectClose(destination);
    swapix::SXObjectClose(source);
    swapix::SXObjectClose(empty);
}

}  // namespace
}  // namespace kolvane::util
