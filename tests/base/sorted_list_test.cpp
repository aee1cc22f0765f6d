/*
 * Checks a sorted list against a small subclass that orders by unsigned id, and makes sure its
 * order array and its chain of nodes agree. Objects go in singly or in batches; two helpers then
 * read them back, one by sorted position and one in the order of insertion. The list holds plain
 * pointers and the tests own the objects, so an object must outlive its stay in the list. The
 * longer runs compare the list with a std::set or a computed capacity.
 */
#include "base/sorted_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

struct Item : OBJECT {
    explicit Item(std::uint32_t key = 0) : id(key) {}
    std::uint32_t id;
};

// Descending by unsigned id, as the process, thread and device lists order.
class DescendingList : public SORTED_LIST {
public:
    // A positive result puts the stored object ahead of the key: stored 40 against key 20 gives 1.
    // The ids are compared, not subtracted, because 0xFFFFFFFF minus 0 read as an int is -1, the
    // wrong sign.
    int Compare(const OBJECT* stored, const OBJECT* key) const override {
        const auto s = static_cast<const Item*>(stored)->id;
        const auto k = static_cast<const Item*>(key)->id;
        return s > k ? 1 : (s < k ? -1 : 0);
    }
};

std::vector<std::uint32_t> SortedIds(const SORTED_LIST& list) {
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < list.GetCount(); ++i) {
        ids.push_back(static_cast<Item*>(list.GetAt(i))->id);
    }
    return ids;
}

std::vector<std::uint32_t> InsertionIds(const SORTED_LIST& list) {
    std::vector<std::uint32_t> ids;
    // The cursor carries the position from GetFirst to GetNext. This walk does not use the order
    // array, so it would show a node that a removal left behind.
    DS_NODE* cursor = nullptr;
    for (OBJECT* o = list.nodes.GetFirst(cursor); o; o = list.nodes.GetNext(cursor)) {
        ids.push_back(static_cast<Item*>(o)->id);
    }
    return ids;
}

class SortedListTest : public ::testing::Test {
protected:
    // Insert returns the new count, here 1 to 4. Later tests rely on the positions in items: 0
    // holds id 10, 1 holds 40, 2 holds 20 and 3 holds 30.
    void SetUp() override {
        for (std::uint32_t id : {10u, 40u, 20u, 30u}) {
            items.push_back(std::make_unique<Item>(id));
            ASSERT_EQ(list.Insert(items.back().get()), static_cast<int>(items.size()));
        }
    }
    // Declared before list, so that the list is destroyed first, while its objects still exist.
    std::vector<std::unique_ptr<Item>> items;
    DescendingList list;
};

TEST_F(SortedListTest, KeepsDescendingOrderAndInsertionOrderSideBySide) {
    EXPECT_EQ(SortedIds(list), (std::vector<std::uint32_t>{40, 30, 20, 10}));
    EXPECT_EQ(InsertionIds(list), (std::vector<std::uint32_t>{10, 40, 20, 30}));
}

TEST_F(SortedListTest, RefusesEqualsAndNull) {
    // A different object with an id already present: Compare decides equality, not the address. A
    // refusal gives 0, which cannot be the count after a successful insert.
    Item twin(20);
    EXPECT_EQ(list.Insert(&twin), 0);
    EXPECT_EQ(list.Insert(nullptr), 0);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(SortedIds(list), (std::vector<std::uint32_t>{40, 30, 20, 10}));
}

TEST_F(SortedListTest, FindReportsPresenceAndLeavesFoundAloneWhenAbsent) {
    // The absent keys lie between two ids (25), below the lowest (0) and above the highest (50);
    // 0xFFFFFFFF would count as -1 if ids were compared as signed.
    struct Row {
        std::uint32_t key;
        int expected;
    } rows[] = {{10, 1}, {40, 1}, {25, 0}, {0, 0}, {50, 0}, {0xFFFFFFFF, 0}};
    for (const Row& row : rows) {
        Item key(row.key);
        // The key's own address is the marker: it was never inserted, so finding it unchanged
        // shows that Find wrote nothing.
        OBJECT* found = &key;
        EXPECT_EQ(list.Find(&key, found), row.expected) << "key " << row.key;
        if (row.expected) {
            ASSERT_NE(found, &key) << "key " << row.key;
            EXPECT_EQ(static_cast<Item*>(found)->id, row.key);
        } else {
            EXPECT_EQ(found, &key) << "key " << row.key;
        }
    }
}

TEST_F(SortedListTest, RemoveByKeyAndByPosition) {
    Item absent(25);
    EXPECT_EQ(list.Remove(&absent), nullptr);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.RemoveAt(4), nullptr);
    EXPECT_EQ(list.RemoveAt(-1), nullptr);

    Item key(30);
    EXPECT_EQ(list.Remove(&key), items[3].get());
    EXPECT_EQ(SortedIds(list), (std::vector<std::uint32_t>{40, 20, 10}));
    EXPECT_EQ(InsertionIds(list), (std::vector<std::uint32_t>{10, 40, 20}));
    // With id 30 gone the order is 40, 20, 10, so position 2 is id 10 (items[0]), and position 0
    // is id 40 (items[1]).
    EXPECT_EQ(list.RemoveAt(2), items[0].get());
    EXPECT_EQ(list.RemoveAt(0), items[1].get());
    EXPECT_EQ(SortedIds(list), (std::vector<std::uint32_t>{20}));
    EXPECT_EQ(items[1]->ref_count, 0) << "removing never releases";
}

TEST_F(SortedListTest, GetAtOutsideTheRangeIsNull) {
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(4), nullptr);
    DescendingList empty;
    EXPECT_EQ(empty.GetAt(0), nullptr);
    EXPECT_EQ(empty.order, nullptr);
}

TEST_F(SortedListTest, RemoveAllFreesTheOrderArrayAndKeepsObjects) {
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.order, nullptr);
    EXPECT_EQ(list.order_capacity, 0);
    // Id 20 was present before, so a result of 1 shows that its old entry no longer counts as a
    // duplicate and that the list can be filled again.
    Item again(20);
    EXPECT_EQ(list.Insert(&again), 1);
}

// The order grows by half again (16 slots at least, 1,024 at most), so that short lists
// keep little spare room and long ones still grow in few steps; new slots are zero.
TEST(SortedListGrowthTest, OrderGrowsByHalfAgainWithZeroFilledSlots) {
    std::vector<Item> items(2049);
    DescendingList list;
    int growths = 0;
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        // This holds because 7 and 2049 (3 x 683) share no factor.
        items[i].id = i * 7 % 2049; // every value once, in scattered order
        const int before = list.order_capacity;
        ASSERT_EQ(list.Insert(&items[i]), static_cast<int>(i + 1));
        const int count = static_cast<int>(i + 1);
        ASSERT_GE(list.order_capacity, count);
        if (list.order_capacity == before)
            continue;
        ++growths;
        // The array grows on the insert that finds it full, so the count before that insert is the
        // old capacity: 0 leads to 16 slots, 16 to 32, 32 to 48 and 48 to 72.
        const int had = count - 1;
        const int spare = had / 2 < 16 ? 16 : (had / 2 > 1024 ? 1024 : had / 2);
        ASSERT_EQ(list.order_capacity, had + spare) << "after " << count;
        for (int slot = count; slot < list.order_capacity; ++slot)
            ASSERT_EQ(list.order[slot], nullptr) << "slot " << slot;
    }
    // By the formula above, 2049 inserts take 13 growths and end at 2763 slots; fixed steps of 16
    // would take 129.
    EXPECT_LE(growths, 16) << "geometric, not one step per 16";
    for (int i = 0; i < list.GetCount(); ++i) {
        ASSERT_EQ(static_cast<Item*>(list.GetAt(i))->id, 2048u - i) << "position " << i;
    }
}

// The search moves lo to mid and stops when mid reaches lo; check it against a set over
// random inserts and removals, including the ends of the unsigned range.
TEST(SortedListSearchTest, AgreesWithAnOrderedSetOverRandomOperations) {
    std::mt19937 random(12345);
    std::vector<std::unique_ptr<Item>> pool;
    std::set<std::uint32_t, std::greater<>> model;
    DescendingList list;
    const std::uint32_t edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (int step = 0; step < 5000; ++step) {
        // One step in ten takes an edge id, the others one of 600 values, so that duplicates and
        // successful removals are frequent.
        const std::uint32_t id = step % 10 == 0 ? edges[random() % 5] : random() % 600;
        Item key(id);
        if (random() % 3 == 0) {
            OBJECT* removed = list.Remove(&key);
            ASSERT_EQ(removed != nullptr, model.erase(id) == 1) << "remove " << id;
            continue;
        }
        // The pool also keeps refused and removed objects, so no pointer in the list can go stale.
        pool.push_back(std::make_unique<Item>(id));
        const int result = list.Insert(pool.back().get());
        const bool added = model.insert(id).second;
        ASSERT_EQ(result, added ? static_cast<int>(model.size()) : 0) << "insert " << id;
    }
    EXPECT_EQ(SortedIds(list), std::vector<std::uint32_t>(model.begin(), model.end()));
}

} // namespace

// Batches of new ids, against present ones, in scattered and in rising order (the
// order an agent with rising identifiers sends): sorted as one-by-one inserts sort,
// nodes in the order given.
TEST(SortedListBatchTest, InsertNewMergesBatchesIntoTheOrder) {
    std::mt19937 random(3);
    std::vector<std::unique_ptr<Item>> items;
    DescendingList list;
    std::set<std::uint32_t, std::greater<>> expected_order;
    std::vector<std::uint32_t> expected_insertion;
    // Drops ids seen before, in the list or earlier in the same batch, so that InsertNew gets new
    // ones only. It also updates both expectations, so a batch must be inserted before they are
    // compared.
    const auto batch_of = [&](std::vector<std::uint32_t> ids) {
        std::vector<OBJECT*> batch;
        for (std::uint32_t id : ids) {
            if (!expected_order.insert(id).second)
                continue;
            items.push_back(std::make_unique<Item>(id));
            batch.push_back(items.back().get());
            expected_insertion.push_back(id);
        }
        return batch;
    };
    for (std::uint32_t id : {500u, 100u, 0xFFFFFFFFu}) {
        OBJECT* single = batch_of({id})[0];
        ASSERT_EQ(list.Insert(single), static_cast<int>(items.size()));
    }
    std::vector<std::uint32_t> rising(3000);
    for (std::uint32_t i = 0; i < rising.size(); ++i)
        rising[i] = 1000 + i;
    std::vector<std::uint32_t> scattered;
    for (int i = 0; i < 700; ++i)
        scattered.push_back(random() % 20000);
    // In turn: nothing, one object, 3000 rising ids from 1000 to 3999, up to 700 scattered ones,
    // and ids next to 0, 100 and 500.
    const std::vector<std::uint32_t> batches[] = {{}, {7}, rising, scattered, {0, 99, 501}};
    for (const auto& ids : batches) {
        const std::vector<OBJECT*> batch = batch_of(ids);
        ASSERT_TRUE(list.InsertNew(batch.data(), static_cast<int>(batch.size())));
        ASSERT_EQ(SortedIds(list),
                  std::vector<std::uint32_t>(expected_order.begin(), expected_order.end()));
        ASSERT_EQ(InsertionIds(list), expected_insertion);
        ASSERT_GE(list.order_capacity, list.GetCount());
    }
    Item single(20001);
    EXPECT_EQ(list.Insert(&single), static_cast<int>(items.size()) + 1) << "still searchable";
}
