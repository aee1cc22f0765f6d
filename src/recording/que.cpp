/*
 * Keeps items in a doubly linked chain, adding at the tail and taking from the head.
 */
#include "recording/que.h"

#include <new>

int QUE::Push(OBJECT* item) {
    // A capacity of 0 or less sets no limit.
    if (capacity > 0 && count == capacity)
        return 0;
    DS_NODE* node = new (std::nothrow) DS_NODE;
    if (!node)
        throw 0;
    node->object = item;
    node->previous = tail;
    if (tail)
        tail->next = node;
    else
        head = node;
    tail = node;
    return ++count;
}

OBJECT* QUE::Pop() {
    DS_NODE* node = head;
    if (!node)
        return nullptr;
    head = node->next;
    // When the last node goes, tail must be reset too, or Push would link to freed memory.
    if (head)
        head->previous = nullptr;
    else
        tail = nullptr;
    --count;
    OBJECT* item = node->object;
    delete node;
    return item;
}

void QUE::Clear() {
    while (head) {
        DS_NODE* next = head->next;
        delete head;
        head = next;
    }
    tail = nullptr;
    count = 0;
}
