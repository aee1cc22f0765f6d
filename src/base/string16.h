#pragma once
#include "base/format.h"
#include "base/object.h"
#include <cstdint>

// The system's text class: 16-bit characters, capacity counted in bytes (64 at first,
// every growth rounded up to a multiple of 256, never shrinking).
// Invariants: buffer != null; capacity >= 2 * length + 2; buffer[length] == 0.
// Out of memory throws int 0.
class STRING : public OBJECT {
public:
    STRING();
    STRING(const STRING& other);
    STRING& operator=(const STRING& other);
    ~STRING() override;

    const char16_t* GetText() const { return length ? buffer : nullptr; }
    std::int32_t GetLength() const { return length; }
    std::int32_t GetCapacity() const { return capacity; }
    void Empty();
    int Assign(const char16_t* text, std::int32_t count = -1);
    std::int32_t Append(const char16_t* text, std::int32_t count = -1);
    std::int32_t AppendChar(char16_t c);
    int AssignAnsi(const char* bytes, std::int32_t count = -1);
    const char* GetAnsi();

    template <typename... Args> std::int32_t Format(const char16_t* format, const Args&... args) {
        const FormatArg list[] = {FormatArg(args)..., FormatArg()};
        return FormatV(format, FormatArgs(list, sizeof...(Args)));
    }
    std::int32_t FormatV(const char16_t* format, FormatArgs args);

    std::int32_t Split(const char16_t* delimiters, STRING* parts, std::int32_t& count) const;

    // Raw access for code that fills the buffer in place.
    char16_t* GetBuffer() { return buffer; }

private:
    // Capacity := bytes rounded up to a multiple of 256; throws int 0 when out of memory.
    void Grow(std::int64_t bytes, bool keep);
    // Whether `text` points into this STRING's own buffer.
    bool Owns(const void* text) const;
    bool ReadsOwnBuffer(const char16_t* format, FormatArgs args) const;

    char16_t* buffer = nullptr;
    std::int32_t capacity = 0;
    std::int32_t length = 0;
    char* ansi_copy = nullptr;
};
