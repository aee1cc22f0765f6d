#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

class STRING;

// One argument of a printf-style format. Texts are 16-bit ("%s" takes char16_t text,
// as the wide printf of Microsoft's runtime does); a null text prints "(null)".
struct FormatArg {
    enum class Kind : std::uint8_t { None, Signed, Unsigned, Double, Text, Pointer };

    constexpr FormatArg() = default;
    constexpr FormatArg(int v) : kind(Kind::Signed), i(v) {}
    constexpr FormatArg(long v) : kind(Kind::Signed), i(v) {}
    constexpr FormatArg(long long v) : kind(Kind::Signed), i(v) {}
    constexpr FormatArg(unsigned v) : kind(Kind::Unsigned), u(v) {}
    constexpr FormatArg(unsigned long v) : kind(Kind::Unsigned), u(v) {}
    constexpr FormatArg(unsigned long long v) : kind(Kind::Unsigned), u(v) {}
    constexpr FormatArg(short v) : kind(Kind::Signed), i(v) {}
    constexpr FormatArg(unsigned short v) : kind(Kind::Unsigned), u(v) {}
    constexpr FormatArg(char16_t v) : kind(Kind::Unsigned), u(v) {}
    constexpr FormatArg(unsigned char v) : kind(Kind::Unsigned), u(v) {}
    constexpr FormatArg(signed char v) : kind(Kind::Signed), i(v) {}
    constexpr FormatArg(bool v) : kind(Kind::Signed), i(v ? 1 : 0) {}
    constexpr FormatArg(double v) : kind(Kind::Double), d(v) {}
    constexpr FormatArg(float v) : kind(Kind::Double), d(v) {}
    constexpr FormatArg(const char16_t* v) : kind(Kind::Text), text(v) {}
    constexpr FormatArg(std::nullptr_t) : kind(Kind::Text), text(nullptr) {}
    FormatArg(const STRING& s);
    constexpr FormatArg(const void* v) : kind(Kind::Pointer), pointer(v) {}

    Kind kind = Kind::None;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    const char16_t* text = nullptr;
    const void* pointer = nullptr;
};

using FormatArgs = std::span<const FormatArg>;

// Upper bound of the characters a format produces beyond the format's own length:
// 30 per directive, 307 more for e/E/f/g/G, the length of each "%s" text, plus
// every width and precision.
std::int32_t EstimateFormatLength(const char16_t* format, FormatArgs args);

// Formats into `out` (room for `capacity` characters including the terminator) and
// returns the characters written before the terminator. Output beyond the room is cut.
std::int32_t FormatInto(char16_t* out, std::size_t capacity, const char16_t* format,
                        FormatArgs args);

// Length of a zero-terminated 16-bit text (0 for null).
std::int32_t TextLength(const char16_t* text);
