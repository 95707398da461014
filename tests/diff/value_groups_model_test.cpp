// The grouping of repeated values against a literal model of its rules, which walks the whole
// file for every starter: the indexed grouping must form the same groups and leave the same items.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "diff/value_groups.h"
#include "support/call_fixture.h"

namespace kolvane::diff {
namespace {

struct ModelGroup {
    u32 File = 0;
    u32 Op = 0;
    u32 Value = 0;
    std::vector<u32> Members;  ///< offsets
};

struct Model {
    std::vector<Correction> Items;
    std::vector<bool> Taken;
    std::vector<u32> Starts;
    std::vector<ModelGroup> Groups;

    u32 FileOf(u32 index) const {
        const u32 offset = Items[index].NewOffset;
        return static_cast<u32>(std::upper_bound(Starts.begin(), Starts.end(), offset) -
                                Starts.begin() - 1);
    }
    static u32 Width(const Correction& c) { return (c.Code >> 4) & 7; }
    static u32 Reach(const Correction& c) { return c.Code & 15; }

    void Trim(u32 index, u32 width) {
        const u32 start = index < width ? 0 : index - width + 1;
        auto visits = static_cast<u16>(width - start + index);
        const i64 p0 = Items[index].NewOffset;
        for (u32 j = start; visits != 0 && j < Items.size(); ++j) {
            if (Taken[j]) {
                continue;
            }
            --visits;
            const i64 offset = Items[j].NewOffset;
            if (offset >= p0 + width) {
                return;
            }
            if (offset > p0) {
                Taken[j] = true;
                if (offset == p0 + width - 1) {
                    return;
                }
            } else if (offset >= p0 - 3) {
                const auto d = static_cast<u32>(p0 - offset);
                Correction& item = Items[j];
                item.Code = CorrectionCode(std::min(Width(item), d), std::min(Reach(item), d));
            }
        }
    }

    void WidePass(u32 op, u32 width, u32 mask, bool (*starter)(u32), bool (*joins)(u32)) {
        u32 current = NoFile;
        u32 first = 0;
        for (u32 i = 0; i < Items.size(); ++i) {
            if (Taken[i]) {
                continue;
            }
            const u32 file = FileOf(i);
            if (file != current) {
                current = file;
                first = i;
            }
            if (!starter(Reach(Items[i]))) {
                continue;
            }
            const u32 value = Items[i].Delta;
            std::vector<u32> members;
            i64 last = -4;
            for (u32 j = first; j < Items.size(); ++j) {
                if (Taken[j]) {
                    continue;
                }
                if (FileOf(j) != file) {
                    break;
                }
                if (joins(Width(Items[j])) && (Items[j].Delta & mask) == (value & mask) &&
                    Items[j].NewOffset >= last + width) {
                    members.push_back(j);
                    Taken[j] = true;
                    last = Items[j].NewOffset;
                }
            }
            if (members.size() < 4) {
                for (const u32 j : members) {
                    Taken[j] = false;
                    Items[j].Delta = value;
                }
                continue;
            }
            ModelGroup group{file, op, value, {}};
            for (const u32 j : members) {
                group.Members.push_back(Items[j].NewOffset);
            }
            Groups.push_back(group);
            for (const u32 j : members) {
                Trim(j, width);
            }
        }
    }

    void BytePass() {
        u32 current = NoFile;
        u32 counters[256] = {};
        u32 firsts[256] = {};
        for (u32 i = 0; i < Items.size(); ++i) {
            if (Taken[i]) {
                continue;
            }
            const u32 file = FileOf(i);
            if (file != current) {
                current = file;
                std::fill(std::begin(counters), std::end(counters), 0);
            }
            const u32 b = Items[i].Delta & 0xFF;
            if (counters[b] == 0) {
                firsts[b] = i;
                counters[b] = 1;
                continue;
            }
            if (counters[b] < 7) {
                ++counters[b];
                continue;
            }
            ModelGroup group{file, 14, b, {}};
            for (u32 j = firsts[b]; j < Items.size(); ++j) {
                if (Taken[j]) {
                    continue;
                }
                if (FileOf(j) != file) {
                    break;
                }
                if ((Items[j].Delta & 0xFF) == b) {
                    Taken[j] = true;
                    group.Members.push_back(Items[j].NewOffset);
                }
            }
            Groups.push_back(group);
        }
    }

    void Run() {
        WidePass(
            16, 4, 0xFFFFFFFF, [](u32 reach) { return reach >= 3; },
            [](u32 width) { return width == 4; });
        WidePass(
            15, 2, 0xFFFF, [](u32 reach) { return reach == 2; },
            [](u32 width) { return width >= 2; });
        BytePass();
    }
};

class ValueGroupModel : public test::CallFixture {};

TEST_F(ValueGroupModel, TheIndexedGroupingFormsTheGroupsOfTheLiteralRules) {
    for (u32 seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Model model;
        model.Starts = {0, 4000, 9000};
        // All ones is the largest value, at the end of every table ordered by value.
        static constexpr u32 Deltas[] = {0x1000,     0x00021000, 0x1234,    0x55,
                                         0xFFFF0001, 7,          0xFFFFFFFF};
        for (u32 file = 0; file < 3; ++file) {
            u32 offset = model.Starts[file];
            const u32 end = file + 1 < 3 ? model.Starts[file + 1] - 8 : 15000;
            while ((offset += 1 + random() % (seed % 2 ? 3 : 9)) < end) {
                const u32 width = 1 + random() % 4;
                const u32 reach = 1 + random() % width;
                u32 delta =
                    Deltas[random() % std::size(Deltas)] + (random() % 4 == 0 ? random() % 3 : 0);
                if (width < 4) {
                    delta &= (u32{1} << (8 * width)) - 1;
                }
                model.Items.push_back({offset, delta, CorrectionCode(width, reach)});
            }
        }
        model.Taken.assign(model.Items.size(), false);

        ItemList items;
        PatchList list;
        FileSetPair sets;
        sets[settings::NEW].FileStarts = model.Starts;
        for (const Correction& item : model.Items) {
            AppendListItem(items, item);
        }
        GroupRepeatedValues(items, list, sets);
        model.Run();

        std::vector<ModelGroup> groups;
        WalkRecordList(list, list.DeltaList, [&](const PatchRecord& record, swapix::SXAddress) {
            ModelGroup group{record.NewFile, record.Operation(), record.Value, {}};
            WalkItemChain(items, record.FirstDest, [&](const Correction& item, u32) {
                group.Members.push_back(item.NewOffset);
                return true;
            });
            EXPECT_EQ(group.Members.size(), +record.LastDest);
            groups.push_back(group);
            return true;
        });
        std::stable_sort(model.Groups.begin(), model.Groups.end(),
                         [](const auto& a, const auto& b) {
                             return a.File != b.File ? a.File < b.File : a.Op < b.Op;
                         });
        ASSERT_EQ(groups.size(), model.Groups.size());
        EXPECT_GT(groups.size(), 2u);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].File, model.Groups[i].File) << i;
            EXPECT_EQ(groups[i].Op, model.Groups[i].Op) << i;
            EXPECT_EQ(groups[i].Value, model.Groups[i].Value) << i;
            EXPECT_EQ(groups[i].Members, model.Groups[i].Members) << i;
        }
        u32 live = 0;
        for (u32 i = 0; i < model.Items.size(); ++i) {
            const Correction item = LoadItem(items, i);
            ASSERT_EQ(IsTaken(item), model.Taken[i]) << i;
            if (!model.Taken[i]) {
                ++live;
                EXPECT_EQ(item.Code, model.Items[i].Code) << i;
                EXPECT_EQ(item.Delta, model.Items[i].Delta) << i;
            }
        }
        EXPECT_EQ(items.LiveCount, live);
    }
}

}  // namespace
}  // namespace kolvane::diff
