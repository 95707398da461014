// A seeded random run of every kind of operation, checked against plain containers, in a store
// whose process memory holds one arena, so that most pages live in the swap file.
#include <map>
#include <random>
#include <set>

#include "store_fixture.h"
#include "swapix/heap.h"
#include "swapix/tree.h"

namespace kolvane::swapix::test {
namespace {

#pragma pack(push, 2)
struct Node {
    u32 Key = 0;
    SXTreeLink Link;
    u8 Payload[50] = {};
};
#pragma pack(pop)

int CompareNodes(const void* record, const void* key) {
    const u32 a = static_cast<const Node*>(record)->Key;
    const u32 b = static_cast<const Node*>(key)->Key;
    return a > b ? 1 : a < b ? -1 : 0;
}

u16 LengthInFront(const void* record) {
    return LoadLittle<u16>(static_cast<const u8*>(record));
}

class RandomRun : public StoreTest {
protected:
    using Bytes = std::vector<u8>;

    u32 Below(u32 bound) { return std::uniform_int_distribution<u32>(0, bound - 1)(random_); }
    Bytes RandomBytes(u32 length) {
        Bytes bytes(length);
        for (u8& byte : bytes) {
            byte = static_cast<u8>(random_());
        }
        return bytes;
    }

    // ---- Byte objects and spans ----

    struct ByteSet {
        SXObject Object;
        Bytes Model;
    };

    void WriteBytes(ByteSet& set) {
        // Bytes never written are unspecified, so writes leave no gaps.
        const u32 address = Below(static_cast<u32>(set.Model.size()) + 1);
        const Bytes bytes = RandomBytes(1 + Below(9000));
        SXWrite(set.Object, bytes.data(), address, static_cast<u32>(bytes.size()));
        if (set.Model.size() < address + bytes.size()) {
            set.Model.resize(address + bytes.size());
        }
        std::copy(bytes.begin(), bytes.end(), set.Model.begin() + address);
    }

    void ReadBytes(ByteSet& set) {
        if (set.Model.empty()) {
            return;
        }
        const u32 address = Below(static_cast<u32>(set.Model.size()));
        const u32 length =
            std::min<u32>(1 + Below(9000), static_cast<u32>(set.Model.size()) - address);
        Bytes back(length);
        SXRead(set.Object, back.data(), address, length);
        ASSERT_TRUE(std::equal(back.begin(), back.end(), set.Model.begin() + address));
    }

    void UseSpan(ByteSet& set) {
        std::array<u8, 1024> buffer{};
        SXSpan span;
        SXSpanOpen(span, set.Object, buffer);
        for (int i = 0; i < 20 && !set.Model.empty(); ++i) {
            const u32 address = Below(static_cast<u32>(set.Model.size()));
            MutableBytes got = SXSpanGet(span, address, 1 + Below(SXPageSize));
            ASSERT_TRUE(std::equal(got.begin(), got.end(), set.Model.begin() + address));
            if (!got.empty() && Below(3) == 0) {
                got[0] ^= 0x5A;
                set.Model[address] ^= 0x5A;
                SXSpanSetDirty(span);
            }
        }
        SXSpanClose(span);
    }

    // ---- Records ----

    struct RecordSet {
        SXObject Object;
        std::map<SXAddress, Bytes> Model;
        std::vector<SXAddress> Order;
        bool Variable = false;
    };

    void AllocRecord(RecordSet& set, u16 fixed) {
        const u16 length = set.Variable ? static_cast<u16>(2 + Below(700)) : fixed;
        Bytes bytes = RandomBytes(length);
        if (set.Variable) {
            StoreLittle<u16>(bytes.data(), length);
        }
        SXAddress address = SXNone;
        std::memcpy(SXRecordAlloc(set.Object, length, address), bytes.data(), length);
        set.Model[address] = bytes;
        set.Order.push_back(address);
    }

    void CheckRecord(RecordSet& set) {
        if (set.Order.empty()) {
            return;
        }
        const u32 number = 1 + Below(static_cast<u32>(set.Order.size()));
        const SXAddress address = SXIndexGet(set.Object, number);
        ASSERT_EQ(address, set.Order[number - 1]);
        Bytes& model = set.Model[address];
        const u8* record = static_cast<const u8*>(SXRecordGet(set.Object, address));
        ASSERT_TRUE(std::equal(model.begin(), model.end(), record));
        if (Below(2) == 0) {
            const u32 at = model.size() > 2 ? 2 + Below(static_cast<u32>(model.size()) - 2) : 0;
            static_cast<u8*>(SXRecordGet(set.Object, address))[at] ^= 0xA5;
            SXRecordSetDirty(set.Object);
            model[at] ^= 0xA5;
        }
    }

    // ---- Trees ----

    void TreeStep() {
        const u32 key = Below(600);
        Node node;
        node.Key = key;
        const u32 choice = Below(4);
        if (choice < 2) {
            const SXTreeResult result = SXTreeLookup(root_, tree_, &node, true);
            ASSERT_EQ(result.Inserted, keys_.insert(key).second);
            ASSERT_EQ(SXLoad<Node>(treeRecords_, result.Address).Key, key);
        } else if (choice == 2 && keys_.count(key) != 0) {
            SXTreeDeleteNode(root_, tree_, &node);
            keys_.erase(key);
        } else {
            const SXAddress found = SXTreeLookup(root_, tree_, &node, false).Address;
            ASSERT_EQ(found != SXNone, keys_.count(key) != 0);
        }
    }

    /// The height of a subtree, checking that every balance is right and at most one.
    int Height(SXAddress node) {
        if (node == SXNone) {
            return 0;
        }
        const Node record = SXLoad<Node>(treeRecords_, node);
        const int left = Height(record.Link.Left);
        const int right = Height(record.Link.Right);
        EXPECT_EQ(record.Link.Balance, right - left) << "key " << record.Key;
        EXPECT_LE(std::abs(right - left), 1);
        return 1 + std::max(left, right);
    }

    void CheckTree() {
        Height(root_);
        std::vector<u32> walked;
        SXTreeWalk(root_, tree_, [&](const void* record, SXAddress) {
            walked.push_back(static_cast<const Node*>(record)->Key);
            return true;
        });
        ASSERT_EQ(walked, std::vector<u32>(keys_.begin(), keys_.end()));
    }

    // ---- Heap ----

    void HeapStep() {
        if (!blocks_.empty() && Below(2) == 0) {
            auto it = blocks_.begin();
            std::advance(it, Below(static_cast<u32>(blocks_.size())));
            ASSERT_EQ(std::memcmp(it->first, it->second.data(), it->second.size()), 0);
            SXHeapFree(heap_, it->first);
            blocks_.erase(it);
            return;
        }
        const Bytes bytes = RandomBytes(66 + Below(3000));
        void* block = SXHeapAlloc(heap_, static_cast<u32>(bytes.size()));
        if (block == nullptr) {
            return;
        }
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 8, 0u);
        std::memcpy(block, bytes.data(), bytes.size());
        blocks_[block] = bytes;
    }

    std::mt19937 random_{20261229};
    SXObject treeRecords_;
    SXTree tree_{&treeRecords_, CompareNodes, offsetof(Node, Link)};
    SXAddress root_ = SXNone;
    std::set<u32> keys_;
    SXHeap heap_;
    SXFrameList heapFrames_;
    std::map<void*, Bytes> blocks_;
};

TEST_F(RandomRun, AgreesWithPlainContainers) {
    LimitMemoryToOneArena();
    u8* segment = SXLargeAlloc(heapFrames_, 0x7A00);
    ASSERT_NE(segment, nullptr);
    heap_.MaximumTotal = 65536;
    heap_.GrowthStep = 4096;
    heap_.Flags =
        HeapFlag::GROWS | HeapFlag::SHRINKS | HeapFlag::FREE_LISTS | HeapFlag::NULL_ON_FAILURE;
    SXHeapAddSegment(heap_, segment, 0x7A00);

    std::array<ByteSet, 3> byteSets;
    for (ByteSet& set : byteSets) {
        SXObjectCreate(set.Object);
    }
    std::array<RecordSet, 3> recordSets;
    constexpr u16 FixedLength = 37;
    SXObjectCreate(recordSets[0].Object, {.FixedLength = FixedLength, .CacheBytes = 2048});
    SXObjectCreate(recordSets[1].Object,
                   {.LengthFn = LengthInFront, .CacheBytes = 4096, .PagedIndex = true});
    recordSets[1].Variable = true;
    SXObjectCreate(recordSets[2].Object, {.FixedLength = FixedLength});
    SXObjectCreate(treeRecords_, {.FixedLength = sizeof(Node), .CacheBytes = 1024});

    for (int step = 0; step < 20000; ++step) {
        const u32 choice = Below(100);
        if (choice < 20) {
            WriteBytes(byteSets[Below(3)]);
        } else if (choice < 35) {
            ReadBytes(byteSets[Below(3)]);
        } else if (choice < 38) {
            UseSpan(byteSets[Below(3)]);
        } else if (choice < 55) {
            const u32 which = Below(3);
            AllocRecord(recordSets[which], FixedLength);
        } else if (choice < 72) {
            CheckRecord(recordSets[Below(3)]);
        } else if (choice < 92) {
            TreeStep();
        } else {
            HeapStep();
        }
        if (step % 500 == 0) {
            CheckTree();
        }
        if (HasFatalFailure()) {
            return;
        }
    }
    CheckTree();
    for (ByteSet& set : byteSets) {
        Bytes back(set.Model.size());
        SXRead(set.Object, back.data(), 0, static_cast<u32>(back.size()));
        EXPECT_EQ(back, set.Model);
    }
    for (RecordSet& set : recordSets) {
        for (const auto& [address, bytes] : set.Model) {
            const u8* record = static_cast<const u8*>(SXRecordGet(set.Object, address));
            ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), record));
        }
    }
    for (const auto& [block, bytes] : blocks_) {
        EXPECT_EQ(std::memcmp(block, bytes.data(), bytes.size()), 0);
    }
    EXPECT_TRUE(SXSwapFileExists());
    EXPECT_GT(Store.SwapFiles[0].Pages, 128u);
    EXPECT_EQ(Store.Sources[static_cast<u16>(SXSource::MEMORY)].Used, ArenaBytes);
}

/// Small copies inside the current page of an object that keeps it locked (as the build's objects
/// do) take the short way; mixed with copies across pages and with swapping, they must read and
/// write the same bytes, and grow the object, as the full copies do.
TEST_F(RandomRun, SmallCopiesInAKeptPageAgreeWithAPlainContainer) {
    LimitMemoryToOneArena();
    std::array<ByteSet, 2> byteSets;
    for (ByteSet& set : byteSets) {
        SXObjectCreate(set.Object);
    }
    SetBits(byteSets[0].Object.Flags, ObjectFlag::KEEP_LOCKED);
    constexpr u32 SmallBytes = 12;
    for (int step = 0; step < 20000; ++step) {
        ByteSet& set = byteSets[Below(2)];
        const u32 choice = Below(10);
        if (choice == 0) {
            // Grows the object across pages, so that its older pages go to swap.
            const Bytes bytes = RandomBytes(1 + Below(2 * SXPageSize));
            SXWrite(set.Object, bytes.data(), static_cast<u32>(set.Model.size()),
                    static_cast<u32>(bytes.size()));
            set.Model.insert(set.Model.end(), bytes.begin(), bytes.end());
            continue;
        }
        // Mostly inside the current page, without leaving gaps.
        const u32 size = static_cast<u32>(set.Model.size());
        const SXAddress page = set.Object.CurrentPageAddress;
        u32 address = page != SXNone && Below(4) != 0 ? page + Below(SXPageSize) : Below(size + 1);
        address = std::min(address, size);
        const u32 length = 1 + Below(SmallBytes);
        if (choice < 6) {
            const Bytes bytes = RandomBytes(length);
            SXWrite(set.Object, bytes.data(), address, length);
            if (set.Model.size() < address + length) {
                set.Model.resize(address + length);
            }
            std::copy(bytes.begin(), bytes.end(), set.Model.begin() + address);
            ASSERT_EQ(set.Object.Size, set.Model.size());
        } else if (address < size) {
            const u32 part = std::min(length, size - address);
            Bytes back(part);
            SXRead(set.Object, back.data(), address, part);
            ASSERT_TRUE(std::equal(back.begin(), back.end(), set.Model.begin() + address));
        }
    }
    for (ByteSet& set : byteSets) {
        Bytes back(set.Model.size());
        SXRead(set.Object, back.data(), 0, static_cast<u32>(back.size()));
        EXPECT_EQ(back, set.Model);
    }
    EXPECT_GT(Store.SwapFiles[0].Pages, 128u);
    for (ByteSet& set : byteSets) {
        SXObjectClose(set.Object);
    }
}

}  // namespace
}  // namespace kolvane::swapix::test
