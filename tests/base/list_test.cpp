/*
 * Checks the reference count of OBJECT and the linked LIST that stores pointers to such objects.
 * The list tests append objects, walk them with a cursor and compare the order, and some read the
 * node links directly to see that both directions agree. Storing or removing an object leaves its
 * count alone; only RemoveAll(true) gives references back. Objects whose deletion matters are of a
 * type that reports its destruction to a counter in the test.
 */
#include "base/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts its own destruction so that tests can see what Release deleted.
class Tracked : public OBJECT {
public:
    // The destructor writes through this pointer, so the counter must outlive the object. The
    // tests declare it first, which makes a Tracked on the stack die before it.
    explicit Tracked(int* deaths) : deaths_(deaths) {}
    ~Tracked() override { ++*deaths_; }

private:
    int* deaths_;
};

// Collects payloads in node order. A null return ends the loop, so a list holding a null payload
// would seem to stop there.
std::vector<OBJECT*> Walk(const LIST& list) {
    std::vector<OBJECT*> seen;
    DS_NODE* cursor = nullptr;
    for (OBJECT* o = list.GetFirst(cursor); o; o = list.GetNext(cursor)) {
        seen.push_back(o);
    }
    return seen;
}

TEST(ObjectTest, ReleaseDeletesOnlyWhenTheCountGoesFromOneToZero) {
    int deaths = 0;
    // The count starts at 0 and the two AddRef calls make it 2. The first Release leaves 1, the
    // second reaches 0 and deletes, after which only `deaths` may be read.
    auto* counted = new Tracked(&deaths);
    counted->AddRef();
    counted->AddRef();
    counted->Release();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(counted->ref_count, 1);
    counted->Release();
    EXPECT_EQ(deaths, 1);

    // An object that was never counted can live on the stack: Release at 0 or below neither
    // deletes it nor lowers the count.
    Tracked on_stack(&deaths);
    on_stack.Release(); // count 0: left alone
    on_stack.ref_count = -3;
    on_stack.Release();
    EXPECT_EQ(on_stack.ref_count, -3);
    EXPECT_EQ(deaths, 1);
}

TEST(ObjectTest, IdentityIsTheObjectsOwnAddressAlsoForCopies) {
    OBJECT a;
    // A copy takes neither the identity nor the count of its source, as it is a separate object to
    // which nobody holds a reference yet.
    OBJECT b(a);
    EXPECT_EQ(a.object_id, reinterpret_cast<std::uintptr_t>(&a));
    EXPECT_EQ(b.object_id, reinterpret_cast<std::uintptr_t>(&b));
    EXPECT_EQ(b.ref_count, 0);
}

class ListTest : public ::testing::Test {
protected:
    OBJECT a, b, c, d;
    LIST list;
};

TEST_F(ListTest, AppendKeepsInsertionOrderAndGetAtReachesEveryPosition) {
    for (OBJECT* o : {&a, &b, &c, &d}) {
        list.Append(o);
    }
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(Walk(list), (std::vector<OBJECT*>{&a, &b, &c, &d}));
    const OBJECT* expected[] = {&a, &b, &c, &d};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.GetAt(i), expected[i]) << "index " << i;
    }
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(4), nullptr);
    EXPECT_EQ(a.ref_count, 0) << "containers never AddRef";
}

TEST_F(ListTest, EmptyListGivesNullEverywhere) {
    // Any non-null address would do here; it is never followed. It proves that GetFirst itself
    // clears the cursor on an empty list.
    DS_NODE* cursor = reinterpret_cast<DS_NODE*>(&a);
    EXPECT_EQ(list.GetFirst(cursor), nullptr);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.GetAt(5), nullptr);
    EXPECT_EQ(list.Remove(&a), nullptr);
}

TEST_F(ListTest, GetNextAtTheLastNodeKeepsTheCursor) {
    list.Append(&a);
    list.Append(&b);
    DS_NODE* cursor = nullptr;
    list.GetFirst(cursor);
    EXPECT_EQ(list.GetNext(cursor), &b);
    DS_NODE* last = cursor;
    // The end is told by the return value alone. The cursor stays on the last node, so testing it
    // for null would never end a loop.
    EXPECT_EQ(list.GetNext(cursor), nullptr);
    EXPECT_EQ(cursor, last);
    EXPECT_EQ(cursor, list.last_node);
}

TEST_F(ListTest, RemoveUnlinksEachPositionAndKeepsTheLinksConsistent) {
    struct Row {
        const char* name;
        int remove_index;
        // Indexes into `all` of the objects that must remain, in order: removing index 2 leaves 0,
        // 1 and 3.
        std::vector<int> left;
    } rows[] = {
        {"first", 0, {1, 2, 3}},
        {"inner", 2, {0, 1, 3}},
        {"last", 3, {0, 1, 2}},
    };
    OBJECT* all[] = {&a, &b, &c, &d};
    for (const Row& row : rows) {
        LIST l;
        for (OBJECT* o : all) {
            l.Append(o);
        }
        EXPECT_EQ(l.Remove(all[row.remove_index]), all[row.remove_index]) << row.name;
        std::vector<OBJECT*> expected;
        for (int i : row.left) {
            expected.push_back(all[i]);
        }
        EXPECT_EQ(Walk(l), expected) << row.name;
        EXPECT_EQ(l.GetCount(), 3) << row.name;
        // Walk follows the forward links only, so the ends and a backward link are checked by
        // hand. Going through last_node->previous needs two nodes at least; three are left in
        // every row.
        EXPECT_EQ(l.first_node->previous, nullptr) << row.name;
        EXPECT_EQ(l.last_node->next, nullptr) << row.name;
        EXPECT_EQ(l.last_node->object, expected.back()) << row.name;
        EXPECT_EQ(l.last_node->previous->next, l.last_node) << row.name;
    }
}

TEST_F(ListTest, RemoveOfTheOnlyNodeEmptiesTheList) {
    list.Append(&a);
    EXPECT_EQ(list.Remove(&a), &a);
    EXPECT_EQ(list.first_node, nullptr);
    EXPECT_EQ(list.last_node, nullptr);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ListTest, RemoveOfAnObjectStoredTwiceTakesTheNodeNearestTheFirst) {
    list.Append(&a);
    list.Append(&b);
    list.Append(&a);
    EXPECT_EQ(list.Remove(&a), &a);
    EXPECT_EQ(Walk(list), (std::vector<OBJECT*>{&b, &a}));
}

TEST_F(ListTest, RemoveAbsentObjectChangesNothing) {
    list.Append(&a);
    EXPECT_EQ(list.Remove(&b), nullptr);
    EXPECT_EQ(list.GetCount(), 1);
}

TEST(ListReleaseTest, RemoveAllWithReleaseDropsOneReferenceFromEachPayload) {
    int deaths = 0;
    // Before the call the counts are 2, 1 and 0, followed by a null payload that must be skipped.
    // Afterwards `shared` has 1 left, `single` is deleted and `uncounted` is untouched.
    auto* shared = new Tracked(&deaths);
    shared->AddRef();
    shared->AddRef();
    auto* single = new Tracked(&deaths);
    single->AddRef();
    Tracked uncounted(&deaths);
    LIST list;
    list.Append(shared);
    list.Append(single);
    list.Append(&uncounted);
    list.Append(nullptr);
    list.RemoveAll(true);
    EXPECT_EQ(deaths, 1) << "only the object whose count went from 1 to 0";
    EXPECT_EQ(shared->ref_count, 1);
    EXPECT_EQ(uncounted.ref_count, 0);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.first_node, nullptr);
    EXPECT_EQ(list.last_node, nullptr);
    // The test still holds this last reference and must drop it, or the object would leak.
    shared->Release();
    EXPECT_EQ(deaths, 2);
}

TEST(ListReleaseTest, RemoveAllWithoutReleaseLeavesCountsAlone) {
    int deaths = 0;
    auto* counted = new Tracked(&deaths);
    counted->AddRef();
    {
        LIST list;
        list.Append(counted);
        // destruction empties without releasing
    }
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(counted->ref_count, 1);
    // The list is gone by now, but the object is still alive with its one reference, so this call
    // is what deletes it.
    counted->Release();
}

} // namespace
