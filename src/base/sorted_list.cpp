#include "base/sorted_list.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

void ShiftUp(DS_NODE** order, int from, int count) {
    // entries [from, count - 1) move one slot up; slot `from` becomes free
    if (count - 1 > from) {
        std::memmove(order + from + 1, order + from, sizeof(DS_NODE*) * (count - 1 - from));
    }
}

void ShiftDown(DS_NODE** order, int position, int count) {
    // entries (position, count) move one slot down over `position`
    if (count - 1 > position) {
        std::memmove(order + position, order + position + 1,
                     sizeof(DS_NODE*) * (count - 1 - position));
    }
}

} // namespace

int SORTED_LIST::Search(const OBJECT* key, int& position) const {
    int lo = 0;
    int hi = nodes.node_count;
    int result = -2;
    position = 0;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        position = mid;
        result = Compare(order[mid]->object, key);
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

bool SORTED_LIST::Reserve(int needed) {
    if (order_capacity >= needed) {
        return true;
    }
    const int count = nodes.node_count;
    const int capacity = needed > count + kGrowth ? needed : count + kGrowth;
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
    // Merged from the back, so every present entry moves once.
    int present = old_count - 1;
    for (int to = old_count + count - 1, added = count - 1; added >= 0; --to) {
        if (present >= 0 && before(fresh[added], order[present]))
            order[to] = order[present--];
        else
            order[to] = fresh[added--];
    }
    return true;
}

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
