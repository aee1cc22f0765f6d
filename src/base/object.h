#pragma once
#include <cstdint>

// Root of the program's own data classes: identity plus a hand-kept reference count.
// Factories construct with count 0 and AddRef once; the single owner releases.
class OBJECT {
public:
    OBJECT() : object_id(reinterpret_cast<std::uintptr_t>(this)) {}
    OBJECT(const OBJECT&) : object_id(reinterpret_cast<std::uintptr_t>(this)) {}
    OBJECT& operator=(const OBJECT&) { return *this; }
    virtual ~OBJECT() = default;

    // Byte-stream hooks kept for the class layout; nothing calls them.
    virtual int Store(void*, int) { return 0; }
    virtual int Load(const void*, int) { return 0; }

    void AddRef() { ++ref_count; }
    // Deletes the object when the count goes from 1 to 0; counts at or below 0 are left alone.
    void Release();

    std::uintptr_t object_id;
    std::int32_t ref_count = 0;
};

struct DS_NODE {
    virtual ~DS_NODE() = default;
    OBJECT* object = nullptr;
    DS_NODE* next = nullptr;
    DS_NODE* previous = nullptr;
};
