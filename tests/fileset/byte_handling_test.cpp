// Byte ranges: as given, as checked against their files, and as bind data of PE images.
#include "fileset/byte_handling.h"
#include "fileset_fixture.h"

namespace kolvane::test {
namespace {

using fileset::ByteHandling;
using fileset::ByteHandlingType;
using settings::ByteHandlingLists;

struct Range {
    u32 Position;
    u32 Length;
    bool operator==(const Range&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Range& r) {
    return out << "(" << std::hex << r.Position << "," << r.Length << ")";
}

std::vector<Range> Ranges(const settings::ListHeader& list) {
    std::vector<Range> ranges;
    for (const ByteHandling& range : fileset::RangesOf(list)) {
        ranges.push_back({range.Position, range.Length});
    }
    return ranges;
}

ByteHandling Ignore(u32 position, u32 length) {
    return {.Type = ByteHandlingType::BYTE_HANDLING_IGNORE,
            .Position = position,
            .Length = length,
            .NewPosition = position};
}

ByteHandling Retain(u32 position, u32 length, u32 newPosition) {
    return {.Type = ByteHandlingType::BYTE_HANDLING_RETAIN,
            .Position = position,
            .Length = length,
            .NewPosition = newPosition};
}

/// A PE image of 0x400 bytes laid out field by field; `plus` makes it PE32+.
std::string PeImage(bool plus, bool idata) {
    std::string image(0x400, '\0');
    auto put16 = [&](u32 at, u16 v) { StoreLittle(reinterpret_cast<u8*>(image.data()) + at, v); };
    auto put32 = [&](u32 at, u32 v) { StoreLittle(reinterpret_cast<u8*>(image.data()) + at, v); };
    put16(0, 0x5A4D);
    put32(0x3C, 0x80);
    put32(0x80, 0x00004550);
    const u32 c = 0x84;
    const u32 o = c + 20;
    const u16 optionalSize = plus ? 240 : 224;
    put16(c + 2, 2);
    put16(c + 16, optionalSize);
    put16(o, plus ? 0x20B : 0x10B);
    put32(o + 60, 0x200);
    const u32 directory = o + (plus ? 112 : 96);
    put32(directory + 8, 0x2010);  // the import directory
    put32(directory + 12, 0x28);
    const u32 s = o + optionalSize;
    std::memcpy(image.data() + s, ".text", 5);
    put32(s + 8, 0x1000);
    put32(s + 12, 0x1000);
    std::memcpy(image.data() + s + 40, idata ? ".idata" : ".rdata", 6);
    put32(s + 40 + 8, 0x100);
    put32(s + 40 + 12, 0x2000);
    put32(s + 40 + 16, 0x80);
    put32(s + 40 + 20, 0x300);
    return image;
}

std::vector<Range> ExpectedBindRanges(bool plus) {
    const u32 o = 0x98;
    const u32 s = o + (plus ? 240 : 224);
    return {{o + 64, 4},
            {o + (plus ? 112 : 96) + 88, 8},
            {s + 80, 0x200 - (s + 80)},
            {s + 40, 40},
            {0x300, 0x80}};
}

using ByteHandlingTest = FileSetFixture;

TEST_F(ByteHandlingTest, RecordsKeepWhatWasGiven) {
    ByteHandlingLists lists;
    fileset::AddByteHandling(lists, Ignore(1, 2));
    fileset::AddByteHandling(lists, {.Type = ByteHandlingType::BYTE_HANDLING_READ,
                                     .Position = 32,
                                     .Length = 16,
                                     .NewPosition = 32,
                                     .InputPosition = 0,
                                     .InputFile = u"C:\\SETUP\\USER.DAT"});
    fileset::AddByteHandling(lists, Retain(100, 10, 200));
    fileset::AddByteHandling(lists, Retain(7, 3, 7));
    EXPECT_EQ(Ranges(lists.Ignore), (std::vector<Range>{{1, 2}}));
    const std::vector<ByteHandling> read = fileset::RangesOf(lists.Read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].InputFile, u"USER.DAT");
    EXPECT_EQ(read[0].PositionOn(settings::NEW), 32u);
    const std::vector<ByteHandling> retain = fileset::RangesOf(lists.Retain);
    ASSERT_EQ(retain.size(), 2u);
    EXPECT_EQ(retain[0].PositionOn(settings::OLD), 100u);
    EXPECT_EQ(retain[0].PositionOn(settings::NEW), 200u);
    EXPECT_EQ(retain[1].PositionOn(settings::NEW), 7u);
}

TEST_F(ByteHandlingTest, OverlapsCountOnce) {
    ByteHandlingLists lists;
    fileset::AddByteHandling(lists, Ignore(0, 10));
    fileset::AddByteHandling(lists, Ignore(20, 5));
    fileset::AddByteHandling(lists, Retain(5, 30, 105));
    std::vector<Range> pieces;
    std::vector<u32> newPositions;
    for (const ByteHandling& range : fileset::RangesOnSide(lists, settings::OLD)) {
        pieces.push_back({range.Position, range.Length});
        newPositions.push_back(range.NewPosition);
    }
    EXPECT_EQ(pieces, (std::vector<Range>{{0, 10}, {20, 5}, {10, 10}, {25, 10}}));
    EXPECT_EQ(newPositions, (std::vector<u32>{0, 20, 110, 125}));
}

struct RangeCase {
    const char* Title;
    ByteHandling Given;
    u32 OldSize;
    u32 NewSize;
    int Warnings;
};

class RangeCheck : public FileSetFixture, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeCheck, WarnsOfRangesOutsideTheFile) {
    const RangeCase& c = GetParam();
    Scan({{"X.DAT", std::string(c.OldSize, 'o')}}, {{"X.DAT", std::string(c.NewSize, 'n')}});
    settings::Block.InsideFileBlock = true;
    fileset::AddByteHandling(settings::Block.PendingByteHandling, c.Given);
    Run("FILE X.DAT");
    EXPECT_EQ(Warnings, std::vector<int>(c.Warnings, 36));
    // The range stays with both files, whatever the check found.
    const fileset::ActionEntry action = fileset::LoadAction(fileset::ActionHead());
    for (const settings::Side side : settings::BothSides) {
        const auto files = fileset::FilesOf(action, side);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(fileset::RangesOnSide(files[0].ByteHandling, side).size(),
                  side == settings::NEW && c.Given.Type == ByteHandlingType::BYTE_HANDLING_IGNORE
                      ? 0u
                      : 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeCheck,
    ::testing::Values(RangeCase{"past the end", Ignore(0, 10), 5, 5, 1},
                      RangeCase{"to the end", Ignore(0, 5), 5, 5, 0},
                      // Fault: the signed sum wrapped to 0x10 and passed.
                      RangeCase{"wrapping", Ignore(0xFFFFFFF0, 0x20), 100, 100, 1},
                      RangeCase{"moved past the new end", Retain(100, 10, 200), 150, 205, 1},
                      RangeCase{"kept in place", Retain(100, 10, 100), 150, 105, 1},
                      RangeCase{"fits both", Retain(100, 10, 200), 150, 210, 0}),
    [](const auto& param) {
        std::string name;
        for (const char* p = param.param.Title; *p; ++p) {
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return name;
    });

TEST_F(ByteHandlingTest, AnActionWithABadRangeKeepsItsNameUnregistered) {
    Scan({{"A.DAT", "12345"}}, {{"SUB/A.DAT", "x"}});
    settings::Block.InsideFileBlock = true;
    fileset::AddByteHandling(settings::Block.PendingByteHandling, Ignore(0, 10));
    Run("DELETE A.DAT");
    settings::Block = {};
    Run("ADD SUB\\A.DAT");
    EXPECT_EQ(Warnings, std::vector<int>{36});
    EXPECT_EQ(Actions().size(), 2u);
}

TEST_F(ByteHandlingTest, BindDataOfPeImagesIsIgnored) {
    for (const bool plus : {false, true}) {
        SCOPED_TRACE(plus ? "PE32+" : "PE32");
        EndCall();
        BeginCall();
        fileset::CreateDataSets();
        std::filesystem::remove_all("old");
        std::filesystem::remove_all("new");
        Scan({{"A.EXE", PeImage(plus, !plus)},
              {"B.EXE", PeImage(plus, !plus)},
              {"C.TXT", "not an image"}},
             {{"A.EXE", "new"}, {"B.EXE", "new"}, {"C.TXT", "new"}});
        settings::Call.PeBindDefault = true;
        settings::Block.InsideFileBlock = true;
        fileset::AddByteHandling(settings::Block.PendingByteHandling, Ignore(0, 2));
        Run("FILE *.*");
        std::vector<Range> expected{{0, 2}};
        for (const Range& range : ExpectedBindRanges(plus)) {
            expected.push_back(range);
        }
        for (fileset::ActionPos pos = fileset::ActionHead(); pos != swapix::SXNone;) {
            const fileset::ActionEntry action = fileset::LoadAction(pos);
            const auto oldFiles = fileset::FilesOf(action, settings::OLD);
            const auto newFiles = fileset::FilesOf(action, settings::NEW);
            ASSERT_EQ(oldFiles.size(), 1u);
            ASSERT_EQ(newFiles.size(), 1u);
            const bool image = Narrow(action.Name).ends_with(".EXE");
            EXPECT_EQ(Ranges(oldFiles[0].ByteHandling.Ignore),
                      (image ? expected : std::vector<Range>{{0, 2}}))
                << Narrow(action.Name);
            // The statement's own list, which the new files share, is left as it was.
            EXPECT_EQ(Ranges(newFiles[0].ByteHandling.Ignore), (std::vector<Range>{{0, 2}}));
            pos = action.Next;
        }
        EXPECT_EQ(Ranges(settings::Block.PendingByteHandling.Ignore), (std::vector<Range>{{0, 2}}));
        settings::Block = {};
        settings::Call.PeBindDefault = false;
    }
}

TEST_F(ByteHandlingTest, ACutShortImageGetsNoRanges) {
    std::string image = PeImage(false, true);
    image.resize(0x180);  // inside the section table
    Scan({{"A.EXE", image}, {"B.EXE", "MZ"}}, {});
    settings::Call.PeBindDefault = true;
    Run("DELETE *.EXE");
    for (fileset::ActionPos pos = fileset::ActionHead(); pos != swapix::SXNone;) {
        const fileset::ActionEntry action = fileset::LoadAction(pos);
        EXPECT_TRUE(fileset::FilesOf(action, settings::OLD).at(0).ByteHandling.IsEmpty());
        pos = action.Next;
    }
    EXPECT_EQ(Actions().size(), 2u);
}

}  // namespace
}  // namespace kolvane::test
