#pragma once
#include "base/object.h"
#include <cstdint>

// First-in-first-out list of object items. Stores, never releases, its items.
class QUE {
public:
    QUE() = default;
    QUE(const QUE&) = delete;
    QUE& operator=(const QUE&) = delete;
    virtual ~QUE() { Clear(); }

    // 0 when the queue is full (capacity > 0 and reached); else the new count.
    // Out of memory throws int 0.
    int Push(OBJECT* item);
    // The oldest item, or null when empty.
    OBJECT* Pop();
    // Frees every node, not the items.
    void Clear();

    DS_NODE* head = nullptr;
    DS_NODE* tail = nullptr;
    std::int32_t capacity = -1; // -1: no limit
    std::int32_t count = 0;
};
