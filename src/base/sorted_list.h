#pragma once
#include "base/list.h"

#include <cstdint>
#include <span>
#include <vector>

// Ordered container: `nodes` in insertion order plus `order`, the nodes sorted so that
// Compare(order[i], order[j]) >= 0 for i < j. Never holds two objects comparing equal.
class SORTED_LIST : public OBJECT {
public:
    SORTED_LIST() = default;
    SORTED_LIST(const SORTED_LIST&) = delete;
    SORTED_LIST& operator=(const SORTED_LIST&) = delete;
    ~SORTED_LIST() override { RemoveAll(); }

    // Positive when key belongs after stored, negative before, 0 for the same key.
    virtual int Compare(const OBJECT* stored, const OBJECT* key) const = 0;

    int Insert(OBJECT* object); // new count, or 0 (equal present, null, no memory)
    // Inserts `count` objects in O(n + count log count), nodes appended in the given
    // order. None may compare equal to another or to one present. False when out of
    // memory: nothing is inserted.
    bool InsertNew(OBJECT* const* objects, int count);
    int Find(const OBJECT* key, OBJECT*& found) const;
    OBJECT* Remove(const OBJECT* key);
    OBJECT* RemoveAt(int index);
    // Replaces the contents with those of `objects` that `sorted` names: indices into
    // `objects`, each at most once, already in Compare order. Nodes keep the order of
    // `objects`; the list's nodes are used again. Throws int 0 when out of memory (the
    // list is then empty).
    void Assign(std::span<OBJECT* const> objects, std::span<const std::uint32_t> sorted);
    OBJECT* GetAt(int index) const {
        return (order && index >= 0 && index < nodes.node_count) ? order[index]->object : nullptr;
    }
    int GetCount() const { return nodes.GetCount(); }
    void RemoveAll();

    // Room kept past `count` when the order grows: half as much again, from 16 up to
    // 1,024, so that growth stays amortised while a short list (a process's threads, of
    // which a fleet's exporter holds hundreds of thousands) keeps no 8 KiB of spare slots.
    static constexpr int kGrowth = 1024;
    static int Spare(int count) {
        return count / 2 < 16 ? 16 : count / 2 > kGrowth ? kGrowth : count / 2;
    }

    LIST nodes;
    DS_NODE** order = nullptr;
    int order_capacity = 0;

protected:
    // Binary search; returns the comparison result at `position` (-2 when empty).
    int Search(const OBJECT* key, int& position) const;

private:
    // Makes room for `needed` entries: at least count + kGrowth zero-filled slots, valid
    // entries kept.
    bool Reserve(int needed);
    // The invariant: `order` holds exactly the nodes, each once, in Compare order.
    bool IsOrdered() const;
    // The same for one entry and its neighbours, for a single insertion: the object at
    // `position` belongs strictly between them.
    bool IsOrderedAround(int position) const;
    std::vector<DS_NODE*> assign_nodes; // Assign's work space
};
