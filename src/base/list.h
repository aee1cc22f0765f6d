#pragma once
#include "base/object.h"

// Doubly linked list of object pointers in insertion order; stores, never owns,
// except RemoveAll(true) which releases each payload.
class LIST : public OBJECT {
public:
    LIST() = default;
    LIST(const LIST&) = delete;
    LIST& operator=(const LIST&) = delete;
    ~LIST() override { RemoveAll(false); }

    int Append(OBJECT* object);     // new count, 0 when no node can be allocated
    OBJECT* Remove(OBJECT* object); // first node holding exactly this pointer
    OBJECT* GetAt(int index) const;
    OBJECT* GetFirst(DS_NODE*& cursor) const;
    OBJECT* GetNext(DS_NODE*& cursor) const;
    void RemoveAll(bool release);
    int GetCount() const { return node_count; }

    // Unlinks and deletes a node of this list; returns its payload.
    OBJECT* Unlink(DS_NODE* node);

    DS_NODE* first_node = nullptr;
    DS_NODE* last_node = nullptr;
    int node_count = 0;
};
