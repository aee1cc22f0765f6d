/*
 * Keeps two views of one set of objects in step: the linked `nodes` in insertion order, and the
 * array `order`, which points at the same nodes sorted by Compare. Single lookups, insertions and
 * removals by key go through Search, whose result and position together say where a key is or
 * belongs. Bulk changes work differently: InsertNew sorts its new nodes and works them into
 * `order`, while Assign relies on the caller's sorting and reuses nodes. Objects are neither
 * retained nor released here.
 */
#include "base/sorted_list.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int kFewNew = 16;

// `count` is the size after the insertion, so slot count - 1 is still free to take the last moved
// entry.
void ShiftUp(DS_NODE** order, int from, int count) {
    // entries [from, count - 1) move one slot up; slot `from` becomes free
    if (count - 1 > from) {
        std::memmove(order + from + 1, order + from, sizeof(DS_NODE*) * (count - 1 - from));
    }
}

// `count` is the size before the removal; slot count - 1 keeps a stale pointer that the caller
// clears.
void ShiftDown(DS_NODE** order, int position, int count) {
    // entries (position, count) move one slot down over `position`
    if (count - 1 > position) {
        std::memmove(order + position, order + position + 1,
                     sizeof(DS_NODE*) * (count - 1 - position));
    }
}

} // namespace

// On a miss, a positive result means the key belongs right after `position`; a negative one occurs
// only at position 0, before everything. With 10, 20, 30 and key 25 the probes are 20, 30 and 20
// again, ending at position 1 with a positive result.
int SORTED_LIST::Search(const OBJECT* key, int& position) const {
    int lo = 0;
    int hi = nodes.node_count;
    int result = -2;
    position = 0;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        position = mid;
        result = Compare(order[mid]->object, key);
        // Once hi is lo + 1, mid equals lo and a positive result could no longer move lo, so the
        // loop has to stop here.
        if (mid == lo || result == 0) {
            break;
        }
        if (result > 0) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (position > nodes.node_count - 1) {
        position = nodes.node_count - 1;
    }
    if (position < 0) {
        position = 0;
    }
    return result;
}

// The old array is freed only after the copy, so a failed allocation leaves the list as it was.
// Adding a 17th entry to 16 full slots allocates 16 + 16 = 32.
bool SORTED_LIST::Reserve(int needed) {
    if (order_capacity >= needed) {
        return true;
    }
    const int count = nodes.node_count;
    const int capacity = needed > count + Spare(count) ? needed : count + Spare(count);
    DS_NODE** grown = new (std::nothrow) DS_NODE*[capacity]();
    if (!grown) {
        return false;
    }
    if (order && count > 0) {
        std::memcpy(grown, order, sizeof(DS_NODE*) * count);
    }
    delete[] order;
    order = grown;
    order_capacity = capacity;
    return true;
}

int SORTED_LIST::Insert(OBJECT* object) {
    if (!object) {
        return 0;
    }
    int position = 0;
    const int result = Search(object, position);
    if (result == 0) {
        return 0;
    }
    // Room is made before the node is appended, so either failure leaves `order` matching `nodes`.
    if (!Reserve(nodes.node_count + 1) || nodes.Append(object) == 0) {
        return 0;
    }
    const int count = nodes.node_count;
    if (count > 1 && result > 0) {
        ++position;
    }
    if (count == 1) {
        position = 0;
    }
    ShiftUp(order, position, count);
    order[position] = nodes.last_node;
    assert(IsOrderedAround(position));
    return count;
}

bool SORTED_LIST::InsertNew(OBJECT* const* objects, int count) {
    if (count <= 0)
        return true;
    const int old_count = nodes.node_count;
    std::unique_ptr<DS_NODE*[]> fresh(new (std::nothrow) DS_NODE*[count]);
    if (!fresh || !Reserve(old_count + count))
        return false;
    for (int i = 0; i < count; ++i) {
        // `order` is not written until every node exists, so unlinking the nodes appended so far
        // undoes everything.
        if (nodes.Append(objects[i]) == 0) {
            while (i > 0)
                nodes.Unlink(fresh[--i]);
            return false;
        }
        fresh[i] = nodes.last_node;
    }
    const auto before = [this](const DS_NODE* a, const DS_NODE* b) {
        return Compare(a->object, b->object) > 0;
    };
    std::sort(fresh.get(), fresh.get() + count, before);
    // A few new objects find their places by search, and the entries behind them move as
    // one block: comparing every entry (a call each) is what a long list would cost.
    if (count <= kFewNew) {
        int filled = old_count;
        for (int i = 0; i < count; ++i, ++filled) {
            // `filled` counts the new entries already placed, so later ones are searched for among
            // them too.
            DS_NODE** place = std::upper_bound(order, order + filled, fresh[i], before);
            std::memmove(place + 1, place,
                         sizeof(DS_NODE*) * static_cast<std::size_t>(order + filled - place));
            *place = fresh[i];
        }
        assert(IsOrdered());
        return true;
    }
    // Merged from the back, so every present entry moves once.
    int present = old_count - 1;
    // Slot `to` lies beyond every present entry not yet moved, so none is overwritten unread.
    // Merging 20, 40 into 10, 30 writes 40, 30, 20 from the back; 10 is already in place when the
    // new ones run out.
    for (int to = old_count + count - 1, added = count - 1; added >= 0; --to) {
        if (present >= 0 && before(fresh[added], order[present]))
            order[to] = order[present--];
        else
            order[to] = fresh[added--];
    }
    assert(IsOrdered());
    return true;
}

// `found` is written only on a hit.
int SORTED_LIST::Find(const OBJECT* key, OBJECT*& found) const {
    int position = 0;
    if (Search(key, position) != 0) {
        return 0;
    }
    found = order[position]->object;
    return 1;
}

OBJECT* SORTED_LIST::Remove(const OBJECT* key) {
    int position = 0;
    if (Search(key, position) != 0) {
        return nullptr;
    }
    return RemoveAt(position);
}

OBJECT* SORTED_LIST::RemoveAt(int index) {
    // Taken before Unlink, because the shift and the cleared slot need the old size.
    const int count = nodes.node_count;
    if (!order || index < 0 || index >= count) {
        return nullptr;
    }
    OBJECT* object = nodes.Unlink(order[index]);
    ShiftDown(order, index, count);
    order[count - 1] = nullptr;
    return object;
}

void SORTED_LIST::RemoveAll() {
    delete[] order;
    order = nullptr;
    order_capacity = 0;
    nodes.RemoveAll(false);
}

void SORTED_LIST::Assign(std::span<OBJECT* const> objects, std::span<const std::uint32_t> sorted) {
    if (sorted.empty()) {
        RemoveAll();
        return;
    }
    // A placeholder marks the objects that get a node, in the order of `objects`.
    assign_nodes.assign(objects.size(), nullptr);
    for (std::uint32_t index : sorted)
        assign_nodes[index] = reinterpret_cast<DS_NODE*>(1);
    // Existing nodes are refilled front to back and extra ones appended at the end, which gives
    // `nodes` the order of `objects`.
    DS_NODE* reused = nodes.first_node;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!assign_nodes[i])
            continue;
        if (reused) {
            reused->object = objects[i];
            assign_nodes[i] = reused;
            reused = reused->next;
            continue;
        }
        if (nodes.Append(objects[i]) == 0) {
            RemoveAll();
            throw 0;
        }
        assign_nodes[i] = nodes.last_node;
    }
    while (reused) {
        // Read first, since Unlink deletes the node.
        DS_NODE* next = reused->next;
        nodes.Unlink(reused);
        reused = next;
    }
    const int count = static_cast<int>(sorted.size());
    // The array is kept only on an exact fit: 100 entries need a capacity of 150. Clearing the
    // tail drops pointers to nodes that may be gone.
    if (order && order_capacity == count + Spare(count)) {
        std::fill(order + count, order + order_capacity, nullptr);
    } else {
        delete[] order;
        order_capacity = count + Spare(count);
        order = new DS_NODE*[static_cast<std::size_t>(order_capacity)]();
    }
    for (std::size_t i = 0; i < sorted.size(); ++i)
        order[i] = assign_nodes[sorted[i]];
    assert(IsOrdered());
}

// Walks and sorts the whole list, so it serves the bulk operations; Insert uses the cheaper
// IsOrderedAround.
bool SORTED_LIST::IsOrdered() const {
    const int count = nodes.node_count;
    if (count > 0 && (!order || order_capacity < count))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!order[i] || (i > 0 && Compare(order[i - 1]->object, order[i]->object) < 0))
            return false;
    }
    // Each node once: the entries, sorted, are the nodes, sorted.
    std::vector<const DS_NODE*> listed;
    for (const DS_NODE* node = nodes.first_node; node; node = node->next)
        listed.push_back(node);
    std::vector<const DS_NODE*> ordered(order, order + count);
    std::sort(listed.begin(), listed.end());
    std::sort(ordered.begin(), ordered.end());
    return listed == ordered;
}

// Two comparisons are enough after one insertion if the other entries were already in order.
bool SORTED_LIST::IsOrderedAround(int position) const {
    const int count = nodes.node_count;
    if (position < 0 || position >= count || !order[position])
        return false;
    const OBJECT* object = order[position]->object;
    return (position == 0 || Compare(order[position - 1]->object, object) > 0) &&
           (position == count - 1 || Compare(object, order[position + 1]->object) > 0);
}
