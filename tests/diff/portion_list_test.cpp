/*
 * Checks how a portion list is built, cut and searched. The first test builds a new list for each
 * case, makes one cut and compares the half-open spans that remain; the second asks the lookups
 * about offsets on both sides of portion edges.
 */
#include "diff/portion_list.h"

#include <gtest/gtest.h>

namespace kolvane::diff {
namespace {

std::vector<std::pair<u32, u32>> Spans(const PortionList& list) {
    std::vector<std::pair<u32, u32>> spans;
    for (const Portion& portion : list.Portions) {
        spans.emplace_back(portion.Start, portion.End());
    }
    return spans;
}

TEST(PortionList, CutsTakeARangeOutOfEveryPortionThatItMeets) {
    struct Case {
        u32 Start;
        u32 Length;
        std::vector<std::pair<u32, u32>> Left;
    };
    const Case cases[] = {
        {0, 0, {{0, 10}, {16, 20}, {24, 40}}},  // empty: nothing
        {0, 10, {{16, 20}, {24, 40}}},          // a whole portion
        {2, 3, {{0, 2}, {5, 10}, {16, 20}, {24, 40}}},
        {8, 20, {{0, 8}, {28, 40}}},  // across portions and a gap
        {0, 100, {}},
        {36, 10, {{0, 10}, {16, 20}, {24, 36}}},  // past the last end
        {11, 4, {{0, 10}, {16, 20}, {24, 40}}},   // in a gap
    };
    for (const Case& c : cases) {
        PortionList list;
        AddPortion(list, 0, 10);
        AddPortion(list, 16, 4);
        // An empty portion leaves no entry: the first case cuts nothing, yet expects no span {20,
        // 20}.
        AddPortion(list, 20, 0);
        AddPortion(list, 24, 16);
        CutPortion(list, c.Start, c.Length);
        EXPECT_EQ(Spans(list), c.Left) << c.Start << "+" << c.Length;
    }
}

TEST(PortionList, FindsPortionsAndTheEndsBeforeThem) {
    PortionList list;
    AddPortion(list, 0, 10);
    AddPortion(list, 16, 4);
    EXPECT_EQ(PortionAt(list, 9), 0u);
    EXPECT_EQ(PortionAt(list, 10), NoPortion);
    EXPECT_EQ(PortionAt(list, 16), 1u);
    // The search goes by start and is strict, so offset 16 does not find the portion that starts
    // there.
    EXPECT_EQ(NextPortionAfter(list, 0), 1u);
    EXPECT_EQ(NextPortionAfter(list, 16), NoPortion);
    EXPECT_EQ(PreviousPortionEnd(list, 5), NoOffset);
    // An end equal to the offset counts: 10 gives 10, while 17 lies inside 16 to 20 and still
    // gives 10.
    EXPECT_EQ(PreviousPortionEnd(list, 10), 10u);
    EXPECT_EQ(PreviousPortionEnd(list, 17), 10u);
    EXPECT_EQ(PreviousPortionEnd(list, 20), 20u);
}

}  // namespace
}  // namespace kolvane::diff
