// The patch list, the item list and the grouping of repeated values, checked against cases worked
// out by hand.
#include <gtest/gtest.h>

#include <array>

#include "diff/item_list.h"
#include "diff/patch_list.h"
#include "diff/value_groups.h"
#include "support/call_fixture.h"

namespace kolvane::diff {
namespace {

using settings::NEW;
using settings::OLD;

/// File sets of the given starts, without files behind them: records need only the starts.
FileSetPair Starts(std::vector<u32> old, std::vector<u32> fresh) {
    FileSetPair sets;
    sets[OLD].FileStarts = std::move(old);
    sets[NEW].FileStarts = std::move(fresh);
    return sets;
}

// Copies the records out in the order of the walk, so that a test can check a list's sorting by
// index.
std::vector<PatchRecord> Records(PatchList& list, const RecordList& records) {
    std::vector<PatchRecord> all;
    WalkRecordList(list, records, [&](const PatchRecord& record, swapix::SXAddress) {
        all.push_back(record);
        return true;
    });
    return all;
}

u8 Op(ChangeOp op) {
    return static_cast<u8>(op);
}

class Records_ : public test::CallFixture {};

TEST_F(Records_, ACopyUsedTwiceBecomesACopyGroup) {
    // Old offset 1010 falls in the second old file, which starts at 1000, so the definition below
    // must name file 1 and position 10.
    const FileSetPair sets = Starts({0, 1000}, {0});
    PatchList list;
    const auto first = AddPatchRecord(list, RecordKind::COPY, 20, 1010, 100, sets);
    // The same kind, length and old offset find the existing source: the call returns its address
    // and only adds a destination.
    EXPECT_EQ(AddPatchRecord(list, RecordKind::COPY, 20, 1010, 300, sets), first);
    AddPatchRecord(list, RecordKind::COPY, 20, 1010, 200, sets);
    // One byte more in length is enough to make a source of its own, and with a single destination
    // it stays a plain copy.
    AddPatchRecord(list, RecordKind::COPY, 21, 1010, 400, sets);  // another source
    const auto positioned = Records(list, list.PositionedList);
    ASSERT_EQ(positioned.size(), 4u);
    // The positioned list is sorted by new offset, although 300 was added before 200.
    const u32 offsets[] = {100, 200, 300, 400};
    for (std::size_t i = 0; i < 3; ++i) {
        // Unary plus hands the macro a value, where the bare field would be bound to a reference.
        EXPECT_EQ(+positioned[i].NewOffset, offsets[i]);
        EXPECT_EQ(positioned[i].Operation(), Op(ChangeOp::CHG_REPEAT));
        // A repeat carries 0 here and not the old offset 1010; file, position and length stand
        // once, in the definition.
        EXPECT_EQ(+positioned[i].Value, 0u);
    }
    EXPECT_EQ(positioned[3].Operation(), Op(ChangeOp::CHG_COPY));
    const auto definitions = Records(list, list.DefinitionList);
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(definitions[0].Operation(), Op(ChangeOp::CHG_DEFINE_COPY));
    EXPECT_EQ(+definitions[0].OldFile, 1);
    EXPECT_EQ(+definitions[0].OldPosition, 10u);
    EXPECT_EQ(+definitions[0].Length, 20u);
    std::vector<u32> destinations;
    WalkDestinations(list, LoadRecord(list, first), [&](u32 at) { destinations.push_back(at); });
    // Destinations come back in the order in which they were added, unlike the sorted positioned
    // list.
    EXPECT_EQ(destinations, (std::vector<u32>{100, 300, 200}));
}

TEST_F(Records_, ZeroRunsOfOneLengthShareASourceAndNineDestinationsTakeTwoBlocks) {
    const FileSetPair sets = Starts({0}, {0});
    PatchList list;
    const auto first = AddPatchRecord(list, RecordKind::ZERO_RUN, 16, 0, 0, sets);
    for (u32 i = 1; i < 9; ++i) {
        EXPECT_EQ(AddPatchRecord(list, RecordKind::ZERO_RUN, 16, 0, 100 * i, sets), first);
    }
    // Zero runs keep their own opcode however often they are used. They do not turn into repeats,
    // and so the definition list stays empty at the end.
    for (const PatchRecord& record : Records(list, list.PositionedList)) {
        EXPECT_EQ(record.Operation(), Op(ChangeOp::CHG_ZERO));
    }
    const PatchRecord source = LoadRecord(list, first);
    // For such a source the two fields locate the first and last destination blocks; they differ
    // once a second block is chained on. The walk must cross from one to the other to count all
    // nine.
    EXPECT_NE(+source.FirstDest, +source.LastDest);
    u32 count = 0;
    WalkDestinations(list, source, [&](u32) { ++count; });
    EXPECT_EQ(count, 9u);
    EXPECT_TRUE(Records(list, list.DefinitionList).empty());
}

TEST_F(Records_, EqualKeysGoInFrontOrBehindAsTheCursorStands) {
    const FileSetPair sets = Starts({0}, {0, 1000});
    PatchList list;
    // Correction groups are sorted by file and opcode, equal ones in order of creation when they
    // come one after another.
    AddCorrectionGroup(list, ChangeOp::CHG_ADD_VALUE32, 1, 0, 4, 1010, sets);
    // Offsets 10 and 20 both lie in file 0 and share an opcode, so values 2 and 3 have equal keys
    // and differ only in order of creation.
    AddCorrectionGroup(list, ChangeOp::CHG_ADD_VALUE32, 2, 0, 4, 10, sets);
    AddCorrectionGroup(list, ChangeOp::CHG_ADD_VALUE32, 3, 0, 4, 20, sets);
    AddCorrectionGroup(list, ChangeOp::CHG_ADD_VALUE8, 4, 0, 8, 30, sets);
    AddCorrectionGroup(list, ChangeOp::CHG_ADD_BYTES, 5, 0, 1, 0, sets);
    AddCorrectionGroup(list, ChangeOp::CHG_ADD_BYTES, 6, 0, 1, 1000, sets);
    std::vector<u32> values;
    for (const PatchRecord& record : Records(list, list.DeltaList)) {
        values.push_back(+record.Value);
    }
    // The values serve as labels. File 0 comes first with its byte record 5, then 4 for the 8-bit
    // opcode, then 2 and 3 for the 32-bit one; file 1 follows with 6 and 1, although 1 was created
    // first.
    EXPECT_EQ(values, (std::vector<u32>{5, 4, 2, 3, 6, 1}));
}

// Gives each test an empty item list and an empty patch list. Items are appended by ascending
// offset in these tests, and the groups made from them are read back from the delta list.
class Corrections : public test::CallFixture {
protected:
    /// Items at these offsets, of width 4 with this delta, or of the given codes.
    void Add(u32 offset, u32 delta, u32 code = CorrectionCode(4, 4)) {
        AppendListItem(Items, {offset, delta, code});
    }
    std::vector<PatchRecord> Groups() { return Records(List, List.DeltaList); }

    ItemList Items;
    PatchList List;
};

TEST_F(Corrections, ReplaysSkipTakenItemsAndStopWhereTheyWereStopped) {
    // Offset and delta both equal the index, so a delta seen later tells which item was read.
    for (u32 i = 0; i < 400; ++i) {
        Add(i, i);
    }
    // Item 341 lies across the first page boundary.
    EXPECT_EQ(LoadItem(Items, 341).Delta, 341u);
    Correction taken = LoadItem(Items, 2);
    // Taking an item means setting its flag and lowering LiveCount; the test does both by hand to
    // keep the count in step with the flags.
    taken.Code |= CorrectionBits::TAKEN;
    StoreItem(Items, 2, taken);
    --Items.LiveCount;
    std::vector<u32> seen;
    ReplayListItems(Items, false, AllItems, [&](const Correction& item, bool more) {
        if (more) {
            seen.push_back(item.Delta);
        }
        // Returning false at delta 5 stops the replay there, before any end call with more unset.
        return !more || item.Delta != 5;
    });
    EXPECT_EQ(seen, (std::vector<u32>{0, 1, 3, 4, 5}));
    seen.clear();
    // With true the replay resumes at the item that was refused, so 5 is seen a second time. The
    // limit of 3 ends it after 7, and reaching the limit brings no end call.
    ReplayListItems(Items, true, 3, [&](const Correction& item, bool more) {
        EXPECT_TRUE(more);
        seen.push_back(item.Delta);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<u32>{5, 6, 7}));
    ItemList empty;
    int endCalls = 0;
    ReplayListItems(empty, false, AllItems, [&](const Correction&, bool more) {
        // The weights tell the calls apart: a total of 1 means one end call and no call for an
        // item.
        endCalls += more ? 100 : 1;
        return true;
    });
    EXPECT_EQ(endCalls, 1);
}

TEST_F(Corrections, RunsOfItemsReadAcrossPagesAndSeeStoresMadeWhileHeld) {
    for (u32 i = 0; i < 400; ++i) {
        Add(i, i);
    }
    // The store to item 345 is made while the pages are held, and the bulk read must already
    // return it. After the release a single load must still find it.
    HoldItemPages(Items);
    Correction changed = LoadItem(Items, 345);
    changed.Delta = 7000;
    StoreItem(Items, 345, changed);
    std::array<Correction, 100> run{};
    // Items 330 to 399: across the first page boundary, and cut at the last item.
    ASSERT_EQ(LoadItems(Items, 330, run), 70u);
    for (u32 i = 0; i < 70; ++i) {
        EXPECT_EQ(run[i].NewOffset, 330 + i);
        // Entry 15 of the run is item 330 + 15 = 345, the changed one.
        EXPECT_EQ(run[i].Delta, i == 15 ? 7000u : 330 + i);
    }
    // An index just past the last item is allowed and reads nothing.
    EXPECT_EQ(LoadItems(Items, 400, run), 0u);
    ReleaseItemPages(Items);
    EXPECT_EQ(LoadItem(Items, 345).Delta, 7000u);
}

TEST_F(Corrections, FourEqualDwordsMakeAGroupAndThreeDoNot) {
    const FileSetPair sets = Starts({0}, {0, 1000});
    // File 0: three places; file 1: four places, one of them only two bytes after another.
    for (const u32 at : {10u, 20u, 30u}) {
        Add(at, 0x1234);
    }
    Add(1008, 0x9999);  // two bytes before a member: cut so that it does not reach into it
    for (const u32 at : {1010u, 1012u, 1020u, 1030u, 1040u}) {
        Add(at, 0x5678);
        // These five deltas are equal too, but each item starts inside the span of a 0x5678
        // member, as 1013 does in 1010 to 1013, so they must not form a group of their own.
        Add(at + 1, 0x56);  // the neighbours inside each span
    }
    // Grouping has to come first: the byte records count what is left, and would otherwise include
    // the items that the group takes.
    GroupRepeatedValues(Items, List, sets);
    CollectByteChangeRuns(Items, List, sets);
    const auto groups = Groups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].Operation(), Op(ChangeOp::CHG_ADD_BYTES));
    EXPECT_EQ(+groups[0].NewFile, 0);
    // In a correction group LastDest is a count, here the three 0x1234 items of file 0, which are
    // one short of a group.
    EXPECT_EQ(+groups[0].LastDest, 3u);
    EXPECT_EQ(groups[1].Operation(), Op(ChangeOp::CHG_ADD_BYTES));
    EXPECT_EQ(+groups[1].NewFile, 1);
    EXPECT_EQ(groups[2].Operation(), Op(ChangeOp::CHG_ADD_VALUE32));
    EXPECT_EQ(+groups[2].Value, 0x5678u);
    EXPECT_EQ(+groups[2].LastDest, 4u);
    std::vector<u32> members;
    // FirstDest of a value group is where its chain through the item list begins.
    WalkItemChain(Items, groups[2].FirstDest, [&](const Correction& item, u32) {
        members.push_back(item.NewOffset);
        return true;
    });
    EXPECT_EQ(members, (std::vector<u32>{1010, 1020, 1030, 1040}));
    // 1012 and the neighbours lay in members' spans and are gone; 1008 stays, cut to two bytes.
    std::vector<Correction> left;
    ReplayListItems(Items, false, AllItems, [&](const Correction& item, bool more) {
        // Only items of file 1 are wanted, and the item is looked at only when more is set.
        if (more && item.NewOffset >= 1000) {
            left.push_back(item);
        }
        return true;
    });
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].NewOffset, 1008u);
    EXPECT_EQ(left[0].Code, CorrectionCode(2, 2));
    EXPECT_EQ(+groups[1].LastDest, 1u);
}

TEST_F(Corrections, TheEighthEqualByteFormsAGroupThatTakesTheLaterOnesToo) {
    const FileSetPair sets = Starts({0}, {0, 1000});
    // Seven equal bytes stay below the threshold of eight, so file 0 gets a byte record and no
    // value group.
    for (u32 i = 0; i < 7; ++i) {
        Add(10 * i, 0x07, CorrectionCode(1, 1));
    }
    // The eighth of these, at 1070, forms the group; those at 1080 and 1090 then join it, which
    // makes the count 10.
    for (u32 i = 0; i < 10; ++i) {
        Add(1000 + 10 * i, 0x09, CorrectionCode(1, 1));
    }
    GroupRepeatedValues(Items, List, sets);
    CollectByteChangeRuns(Items, List, sets);
    const auto groups = Groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].Operation(), Op(ChangeOp::CHG_ADD_BYTES));
    EXPECT_EQ(+groups[0].LastDest, 7u);
    EXPECT_EQ(groups[1].Operation(), Op(ChangeOp::CHG_ADD_VALUE8));
    EXPECT_EQ(+groups[1].Value, 9u);
    EXPECT_EQ(+groups[1].LastDest, 10u);
    // Of 17 items the group took ten, and the seven of file 0 remain live.
    EXPECT_EQ(Items.LiveCount, 7u);
}

TEST_F(Corrections, WithoutCorrectionsThereIsNoByteRecord) {
    const FileSetPair sets = Starts({0}, {0, 8, 16});
    // With no items the call adds no record for any of the three files.
    CollectByteChangeRuns(Items, List, sets);
    EXPECT_TRUE(Groups().empty());
    Add(1, 1, CorrectionCode(1, 1));
    // Offsets 17 and 18 belong to file 2, which starts at 16. File 1, from 8 to 15, has no
    // correction and must be passed over without an empty record.
    Add(17, 1, CorrectionCode(1, 1));
    Add(18, 1, CorrectionCode(1, 1));
    CollectByteChangeRuns(Items, List, sets);
    const auto groups = Groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(+groups[0].NewFile, 0);
    EXPECT_EQ(+groups[1].NewFile, 2);
    EXPECT_EQ(+groups[1].LastDest, 2u);
}

}  // namespace
}  // namespace kolvane::diff
