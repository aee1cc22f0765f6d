/*
 * Keeps object pointers in a chain of nodes that Append allocates and Unlink or RemoveAll deletes.
 * Each change keeps first_node, last_node and node_count in step, and both ends are null when the
 * list is empty.
 */
#include "base/list.h"

#include <new>

int LIST::Append(OBJECT* object) {
    DS_NODE* node = new (std::nothrow) DS_NODE;
    if (!node) {
        return 0;
    }
    node->object = object;
    node->previous = last_node;
    if (last_node) {
        last_node->next = node;
    } else {
        first_node = node;
    }
    last_node = node;
    return ++node_count;
}

OBJECT* LIST::Remove(OBJECT* object) {
    for (DS_NODE* node = first_node; node; node = node->next) {
        if (node->object == object) {
            // The walk must end here, since Unlink deletes node.
            return Unlink(node);
        }
    }
    return nullptr;
}

OBJECT* LIST::GetAt(int index) const {
    if (index < 0 || index >= node_count) {
        return nullptr;
    }
    // Spares the walk for the newest entry; other indices are reached from the front, one node at
    // a time.
    if (index == node_count - 1) {
        return last_node->object;
    }
    DS_NODE* node = first_node;
    for (int i = 0; i < index; ++i) {
        node = node->next;
    }
    return node->object;
}

OBJECT* LIST::GetFirst(DS_NODE*& cursor) const {
    cursor = first_node;
    return cursor ? cursor->object : nullptr;
}

// Because the cursor keeps the last node, a later Append lets the same walk go on. The cursor's
// node must not be unlinked between calls.
OBJECT* LIST::GetNext(DS_NODE*& cursor) const {
    if (!cursor || !cursor->next) {
        return nullptr; // the cursor stays on the last node
    }
    cursor = cursor->next;
    return cursor->object;
}

void LIST::RemoveAll(bool release) {
    DS_NODE* node = first_node;
    while (node) {
        DS_NODE* next = node->next;
        if (release && node->object) {
            node->object->Release();
        }
        delete node;
        node = next;
    }
    first_node = nullptr;
    last_node = nullptr;
    node_count = 0;
}

OBJECT* LIST::Unlink(DS_NODE* node) {
    if (node->previous) {
        node->previous->next = node->next;
    } else {
        first_node = node->next;
    }
    if (node->next) {
        node->next->previous = node->previous;
    } else {
        last_node = node->previous;
    }
    OBJECT* object = node->object;
    delete node;
    --node_count;
    return object;
}
