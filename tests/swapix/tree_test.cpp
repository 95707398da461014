#include <algorithm>

#include "store_fixture.h"
#include "swapix/tree.h"

namespace kolvane::swapix::test {
namespace {

#pragma pack(push, 2)
struct Node {
    u32 Key = 0;
    SXTreeLink Link;
};
#pragma pack(pop)

int CompareNodes(const void* record, const void* key) {
    const u32 a = static_cast<const Node*>(record)->Key;
    const u32 b = static_cast<const Node*>(key)->Key;
    return a > b ? 1 : a < b ? -1 : 0;
}

class TreeTest : public StoreTest {
protected:
    TreeTest() { SXObjectCreate(Object, {.FixedLength = sizeof(Node), .CacheBytes = 1024}); }
    ~TreeTest() override { SXObjectClose(Object); }

    SXAddress Insert(u32 key) { return SXTreeLookup(Root, Tree, &Key(key), true).Address; }
    Node& Key(u32 key) {
        scratch_.Key = key;
        return scratch_;
    }
    Node At(SXAddress address) { return SXLoad<Node>(Object, address); }
    std::vector<u32> Keys(SXAddress start = SXNone, bool ascending = true) {
        std::vector<u32> keys;
        SXTreeWalk(
            Root, Tree,
            [&](const void* record, SXAddress) {
                keys.push_back(static_cast<const Node*>(record)->Key);
                return true;
            },
            start, ascending);
        return keys;
    }

    SXObject Object;
    SXTree Tree{&Object, CompareNodes, offsetof(Node, Link)};
    SXAddress Root = SXNone;

private:
    Node scratch_;
};

TEST_F(TreeTest, InsertionsRotate) {
    for (const std::vector<u32>& order : {std::vector<u32>{1, 2, 3}, {3, 1, 2}}) {
        Root = SXNone;
        SXObjectClear(Object);
        for (u32 key : order) {
            EXPECT_TRUE(SXTreeLookup(Root, Tree, &Key(key), true).Inserted);
        }
        const Node root = At(Root);
        EXPECT_EQ(root.Key, 2u);
        EXPECT_EQ(root.Link.Balance, 0);
        EXPECT_EQ(At(root.Link.Left).Key, 1u);
        EXPECT_EQ(At(root.Link.Right).Key, 3u);
    }
}

TEST_F(TreeTest, LookupAndAddRecordFindWhatIsThere) {
    const SXAddress two = Insert(2);
    const u32 size = Object.Size;
    const SXTreeResult again = SXTreeLookup(Root, Tree, &Key(2), true);
    EXPECT_EQ(again.Address, two);
    EXPECT_FALSE(again.Inserted);
    EXPECT_EQ(Object.Size, size);
    EXPECT_EQ(SXTreeLookup(Root, Tree, &Key(5), false).Address, SXNone);

    const SXAddress copy = SXAppend(Object, Key(2));
    EXPECT_EQ(SXTreeAddRecord(Root, Tree, copy), two);
    const SXAddress five = SXAppend(Object, Key(5));
    EXPECT_EQ(SXTreeAddRecord(Root, Tree, five), SXNone);
    EXPECT_EQ(Keys(), (std::vector<u32>{2, 5}));
}

TEST_F(TreeTest, DeletionKeepsOrder) {
    for (u32 key : {2, 1, 3}) {
        Insert(key);
    }
    SXTreeDeleteNode(Root, Tree, &Key(2));
    EXPECT_EQ(At(Root).Key, 1u);
    EXPECT_EQ(Keys(), (std::vector<u32>{1, 3}));
    EXPECT_EQ(StoreErrorOf([&] { SXTreeDeleteNode(Root, Tree, &Key(2)); }),
              StoreError::TREE_KEY_MISSING);
}

TEST_F(TreeTest, WalksStopAndStart) {
    std::vector<SXAddress> at(11);
    for (u32 key = 1; key <= 10; ++key) {
        at[key] = Insert(key);
    }
    int visits = 0;
    EXPECT_FALSE(SXTreeWalk(Root, Tree, [&](const void*, SXAddress) { return ++visits < 2; }));
    EXPECT_EQ(visits, 2);
    EXPECT_EQ(Keys(at[6], false), (std::vector<u32>{5, 4, 3, 2, 1}));
    EXPECT_EQ(Keys(at[6], true), (std::vector<u32>{7, 8, 9, 10}));
    const SXAddress stray = SXAppend(Object, Key(42));
    EXPECT_EQ(StoreErrorOf([&] { Keys(stray); }), StoreError::TREE_KEY_MISSING);
}

}  // namespace
}  // namespace kolvane::swapix::test
