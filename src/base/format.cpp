// printf-style formatting of 16-bit text with the meaning Microsoft's wide printf gives
// a format: "%s" takes a 16-bit text, integers are 32-bit unless "ll" or "I64" says
// otherwise, and the "0" flag pads every conversion.
#include "base/format.h"

#include "base/leading_int.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// ---- argument conversion: a missing or mismatched argument converts sensibly or yields
// "nothing to print"; it never reads through a pointer that is not a text.

bool ToInteger(const FormatArg& arg, std::uint64_t& bits) {
    // Signed values are sign-extended to 64 bits, so cutting them to 32 bits later gives the same
    // int back. A text or a missing argument returns false and leaves bits alone.
    switch (arg.kind) {
    case FormatArg::Kind::Signed:
        bits = static_cast<std::uint64_t>(arg.i);
        return true;
    case FormatArg::Kind::Unsigned:
        bits = arg.u;
        return true;
    case FormatArg::Kind::Pointer:
        bits = reinterpret_cast<std::uintptr_t>(arg.pointer);
        return true;
    case FormatArg::Kind::Double:
        // Casting NaN, an infinity or a value beyond the 64-bit range (about 9.22e18) to an
        // integer is undefined, so these become 0. Others lose their fraction: 3.9 gives 3 and
        // -1.5 gives -1.
        if (!std::isfinite(arg.d) || std::fabs(arg.d) >= 9.2e18) {
            bits = 0;
        } else {
            bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(arg.d));
        }
        return true;
    default:
        return false;
    }
}

bool ToDouble(const FormatArg& arg, double& value) {
    switch (arg.kind) {
    case FormatArg::Kind::Double:
        value = arg.d;
        return true;
    case FormatArg::Kind::Signed:
        value = static_cast<double>(arg.i);
        return true;
    case FormatArg::Kind::Unsigned:
        value = static_cast<double>(arg.u);
        return true;
    default:
        return false;
    }
}

// The result of ToInteger can be ignored because bits starts at 0: a "*" with no usable argument
// counts as 0. Only the low 32 bits count, so 4294967295 reads as -1.
std::int32_t ToInt32(const FormatArg& arg) {
    std::uint64_t bits = 0;
    ToInteger(arg, bits);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

// Hands out the arguments in order; past the end every argument is "none".
class ArgCursor {
public:
    // The cursor keeps a span, not copies, so the arguments must outlive it.
    explicit ArgCursor(FormatArgs args) : args_(args) {}
    const FormatArg& Next() {
        // Being static, the empty argument can be returned by reference. Its kind is None, which
        // the converters refuse.
        static const FormatArg none;
        return next_ < args_.size() ? args_[next_++] : none;
    }

private:
    FormatArgs args_;
    std::size_t next_ = 0;
};

bool IsFlag(char16_t c) {
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0';
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Length prefixes recognised by the formatter; "I64", "I32" and a bare "I" as in
// Microsoft's runtime. The estimate skips the same letters so that both walk the
// arguments alike.
enum class Length { Default, Char, Short, Long, LongLong, Pointer, LongDouble };

// Moves p past all prefixes in a row, a later one replacing or extending the one before: "h" then
// "h" gives Char, "l" then "l" gives LongLong. "I64" and "I32" must be tried before the bare "I",
// which would otherwise leave their digits to be read as the conversion letter. The tests stop at
// the first mismatch, so they do not read past the terminator.
Length ParseLength(const char16_t*& p) {
    Length length = Length::Default;
    for (;;) {
        if (*p == u'h') {
            length = length == Length::Short ? Length::Char : Length::Short;
            ++p;
        } else if (*p == u'l') {
            length = length == Length::Long ? Length::LongLong : Length::Long;
            ++p;
        } else if (*p == u'L') {
            length = Length::LongDouble;
            ++p;
        } else if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            length = Length::LongLong;
            p += 3;
        } else if (p[0] == u'I' && p[1] == u'3' && p[2] == u'2') {
            length = Length::Long;
            p += 3;
        } else if (*p == u'I') {
            length = Length::Pointer;
            ++p;
        } else {
            return length;
        }
    }
}

// These letters must stay the same as those for which FormatDirective calls Next. Otherwise the
// estimate would pair later directives with the wrong arguments and could come out too small.
bool TakesArgument(char16_t c) {
    switch (c) {
    case u'c':
    case u'd':
    case u'i':
    case u'n':
    case u'o':
    case u'p':
    case u'u':
    case u'x':
    case u'X':
    case u's':
    case u'e':
    case u'E':
    case u'f':
    case u'g':
    case u'G':
        return true;
    default:
        return false;
    }
}

bool IsFloating(char16_t c) {
    return c == u'e' || c == u'E' || c == u'f' || c == u'g' || c == u'G';
}

// The callers pass 32-bit values widened to 64 bits, so even -2147483648 can be negated without
// overflow.
std::int64_t Magnitude(std::int64_t value) {
    return value < 0 ? -value : value;
}

// ---- output

// Writes into a fixed buffer; everything beyond its room is counted as cut and dropped.
class Sink {
public:
    // room leaves out the terminator. written_ does not pass room_, so the caller can put the
    // terminator at index Written().
    Sink(char16_t* out, std::size_t room) : out_(out), room_(room) {}
    void Put(char16_t c) {
        if (written_ < room_) {
            out_[written_++] = c;
        }
    }
    // A count of zero or less writes nothing, so Emit may pass a negative pad. Stopping at a full
    // buffer keeps a huge width from costing a long loop.
    void Repeat(char16_t c, std::int64_t count) {
        for (; count > 0 && written_ < room_; --count) {
            out_[written_++] = c;
        }
    }
    std::size_t Written() const { return written_; }

private:
    char16_t* out_;
    std::size_t room_;
    std::size_t written_ = 0;
};

struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    std::int64_t width = 0;
    // 0 is a precision of its own: it empties a "%s" and hides the digit of a zero integer.
    std::int64_t precision = -1; // -1: none given
    Length length = Length::Default;
    char16_t conversion = 0;
};

void ParseFlags(const char16_t*& p, Directive& d) {
    // Flags come in any order and may repeat. A leading "0" is taken here and not as part of the
    // width: "%08d" sets zero and leaves 8 for ParseWidth.
    for (; IsFlag(*p); ++p) {
        d.left |= *p == u'-';
        d.plus |= *p == u'+';
        d.space |= *p == u' ';
        d.alternate |= *p == u'#';
        d.zero |= *p == u'0';
    }
}

void ParseWidth(const char16_t*& p, Directive& d, ArgCursor& args) {
    if (*p == u'*') {
        ++p;
        const std::int64_t width = ToInt32(args.Next());
        // A negative width from an argument means left alignment: "%*d" with -6 acts as "%-6d".
        d.left |= width < 0;
        d.width = Magnitude(width);
        return;
    }
    for (; IsDigit(*p); ++p) {
        // Capping after each digit keeps a long run of digits from overflowing; the largest step,
        // 10 * 2^30 + 9, fits easily in 64 bits.
        d.width = std::min<std::int64_t>(d.width * 10 + (*p - u'0'), 1 << 30);
    }
}

void ParsePrecision(const char16_t*& p, Directive& d, ArgCursor& args) {
    if (*p != u'.') {
        return;
    }
    ++p;
    if (*p == u'*') {
        ++p;
        const std::int64_t precision = ToInt32(args.Next());
        // A negative precision from an argument counts as none given, unlike a negative width.
        d.precision = precision < 0 ? -1 : precision;
        return;
    }
    // A dot without digits means precision 0.
    d.precision = 0;
    for (; IsDigit(*p); ++p) {
        d.precision = std::min<std::int64_t>(d.precision * 10 + (*p - u'0'), 1 << 30);
    }
}

// Writes `body` (already converted) with the sign or prefix and the padding of `d`.
void Emit(Sink& sink, const Directive& d, const char* prefix, const char16_t* body,
          std::int64_t body_length, std::int64_t leading_zeros = 0) {
    // The output order is blanks, prefix, padding zeros, leading zeros, body, and blanks again
    // when left-aligned. The sign has to come before the zeros but after the blanks, which is why
    // it is passed apart from the body.
    std::int64_t prefix_length = 0;
    while (prefix[prefix_length]) {
        ++prefix_length;
    }
    // For -42 with "%08d" the pad is 8 - 1 - 0 - 2 = 5, giving "-0000042". With "%8.3d" there is
    // one leading zero, so the pad is 4 blanks before "-042".
    const std::int64_t pad = d.width - prefix_length - leading_zeros - body_length;
    if (!d.left && !d.zero) {
        sink.Repeat(u' ', pad);
    }
    for (std::int64_t i = 0; i < prefix_length; ++i) {
        sink.Put(static_cast<char16_t>(prefix[i]));
    }
    // The "-" flag overrides "0": zeros on the right would change the number.
    if (!d.left && d.zero) {
        sink.Repeat(u'0', pad);
    }
    sink.Repeat(u'0', leading_zeros);
    for (std::int64_t i = 0; i < body_length; ++i) {
        sink.Put(body[i]);
    }
    if (d.left) {
        sink.Repeat(u' ', pad);
    }
}

std::uint64_t TruncateUnsigned(std::uint64_t bits, Length length) {
    switch (length) {
    case Length::Char:
        return static_cast<std::uint8_t>(bits);
    case Length::Short:
        return static_cast<std::uint16_t>(bits);
    case Length::LongLong:
    case Length::Pointer:
        return bits;
    // A single "l" lands here too, because long has 32 bits in Microsoft's runtime. "%u" with -1
    // therefore prints 4294967295, and "%hhu" with 300 prints 44.
    default:
        return static_cast<std::uint32_t>(bits);
    }
}

// The narrow type supplies the sign: "%hd" with 40000 gives -25536.
std::int64_t TruncateSigned(std::uint64_t bits, Length length) {
    switch (length) {
    case Length::Char:
        return static_cast<std::int8_t>(bits);
    case Length::Short:
        return static_cast<std::int16_t>(bits);
    case Length::LongLong:
    case Length::Pointer:
        return static_cast<std::int64_t>(bits);
    default:
        return static_cast<std::int32_t>(bits);
    }
}

// Digits of `value` in `base`, written backwards into the end of `digits`; returns the count.
int ToDigits(std::uint64_t value, unsigned base, bool upper, char16_t (&digits)[32]) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int count = 0;
    // Zero yields no digits, and the caller supplies its "0" as a leading zero. The 32 places are
    // enough for the longest case, 22 octal digits of a 64-bit value.
    while (value != 0) {
        // Filling from the end leaves the digits in reading order, starting at digits + 32 -
        // count.
        digits[31 - count++] = static_cast<char16_t>(set[value % base]);
        value /= base;
    }
    return count;
}

void FormatInteger(Sink& sink, Directive d, const FormatArg& arg) {
    std::uint64_t bits = 0;
    if (!ToInteger(arg, bits)) {
        return;
    }
    const char16_t c = d.conversion;
    const bool is_signed = c == u'd' || c == u'i';
    bool negative = false;
    std::uint64_t magnitude = TruncateUnsigned(bits, d.length);
    if (is_signed) {
        const std::int64_t value = TruncateSigned(bits, d.length);
        negative = value < 0;
        // Subtracting in unsigned arithmetic also works for the smallest 64-bit value, whose
        // magnitude 2^63 does not fit the signed type.
        magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : value;
    }
    const unsigned base = (c == u'x' || c == u'X') ? 16 : (c == u'o' ? 8 : 10);
    char16_t digits[32];
    const int count = ToDigits(magnitude, base, c == u'X', digits);
    // No precision acts as at least one digit, so 0 prints "0"; with precision 0 it prints no
    // digit. For 5 with "%.3d", zeros is 3 - 1 = 2 and the result "005".
    std::int64_t zeros = (d.precision < 0 ? 1 : d.precision) - count;
    // "#" makes an octal number start with 0, unless the precision already does so: 8 prints "010"
    // with both "%#o" and "%#.3o".
    if (c == u'o' && d.alternate && zeros <= 0 && magnitude != 0) {
        zeros = 1;
    }
    // A given precision switches off the "0" flag, so "%08.3d" with 5 pads with five blanks before
    // "005".
    if (d.precision >= 0) {
        d.zero = false;
    }
    const char* prefix = "";
    if (is_signed) {
        // "+" wins over the blank when both flags are given.
        prefix = negative ? "-" : (d.plus ? "+" : (d.space ? " " : ""));
    } else if (d.alternate && magnitude != 0 && base == 16) {
        prefix = c == u'X' ? "0X" : "0x";
    }
    Emit(sink, d, prefix, digits + 32 - count, count, zeros < 0 ? 0 : zeros);
}

void FormatPointer(Sink& sink, Directive d, const FormatArg& arg) {
    std::uint64_t bits = 0;
    if (!ToInteger(arg, bits)) {
        return;
    }
    char16_t digits[32];
    const int count = ToDigits(bits, 16, true, digits);
    // The number is already filled with zeros to two digits per pointer byte, so null prints as
    // all zeros; a wider field gets blanks.
    d.zero = false;
    Emit(sink, d, "", digits + 32 - count, count, 2 * sizeof(void*) - count);
}

void FormatCharacter(Sink& sink, const Directive& d, const FormatArg& arg) {
    std::uint64_t bits = 0;
    if (!ToInteger(arg, bits)) {
        return;
    }
    // "%hc" is a narrow character in a wide format; it widens byte by byte.
    const char16_t c =
        d.length == Length::Short ? static_cast<std::uint8_t>(bits) : static_cast<char16_t>(bits);
    // Emit goes by length, so a character with value 0 is written as well and does not end the
    // output.
    Emit(sink, d, "", &c, 1);
}

void FormatText(Sink& sink, const Directive& d, const FormatArg& arg) {
    // A number given to "%s" prints nothing, not even the padding, and is used up all the same.
    if (arg.kind != FormatArg::Kind::Text) {
        return;
    }
    const char16_t* text = arg.text ? arg.text : u"(null)";
    std::int64_t length = 0;
    // The precision is tested before the character is read, so a text without terminator is read
    // no further than the precision: "%.3s" takes three characters.
    while ((d.precision < 0 || length < d.precision) && text[length]) {
        ++length;
    }
    Emit(sink, d, "", text, length);
}

// The C library's conversion of `value` without width or sign padding; returns its length.
int PrintDouble(const Directive& d, double value, char (&text)[1024]) {
    // The longest pattern, such as "%#+.*f", needs 7 characters with its terminator. Width and the
    // "0" flag are left out because Emit does the padding.
    char pattern[16];
    int n = 0;
    pattern[n++] = '%';
    if (d.alternate) {
        pattern[n++] = '#';
    }
    if (d.plus || d.space) {
        pattern[n++] = d.plus ? '+' : ' ';
    }
    pattern[n++] = '.';
    pattern[n++] = '*';
    pattern[n++] = static_cast<char>(d.conversion);
    pattern[n] = 0;
    // The widest "%f" (about 310 integer digits) plus the capped precision fits.
    const int precision =
        static_cast<int>(d.precision < 0 ? 6 : std::min<std::int64_t>(d.precision, 512));
    const int length = std::snprintf(text, sizeof text, pattern, precision, value);
    // snprintf returns a negative number on error and the uncut length when the text did not fit;
    // the bounds make the result the count of characters really in text.
    return std::max(0, std::min<int>(length, sizeof text - 1));
}

// C libraries disagree on these ("-nan", "1.#INF", "-nan(ind)"): the texts are ours.
int PrintNonFinite(const Directive& d, double value, char (&text)[1024]) {
    const bool upper = d.conversion == u'E' || d.conversion == u'G';
    // A NaN's sign bit is ignored, so it shows no minus.
    const char* sign = std::isnan(value) || !std::signbit(value) ? (d.plus    ? "+"
                                                                    : d.space ? " "
                                                                              : "")
                                                                 : "-";
    const char* name = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    return std::snprintf(text, sizeof text, "%s%s", sign, name);
}

void FormatFloating(Sink& sink, Directive d, const FormatArg& arg) {
    double value = 0;
    if (!ToDouble(arg, value)) {
        return;
    }
    char text[1024];
    const int length =
        std::isfinite(value) ? PrintDouble(d, value, text) : PrintNonFinite(d, value, text);
    // The sign is split from the digits so that Emit can put zeros between them: -1.5 with
    // "%08.2f" becomes prefix "-" and body "1.50", pad 3, and prints "-0001.50".
    const bool signed_text = length > 0 && (text[0] == '-' || text[0] == '+' || text[0] == ' ');
    const char prefix[2] = {signed_text ? text[0] : '\0', '\0'};
    if (!std::isfinite(value)) {
        d.zero = false; // "inf" and "nan" pad with blanks
    }
    char16_t body[1024];
    const int start = signed_text ? 1 : 0;
    for (int i = start; i < length; ++i) {
        body[i - start] = static_cast<unsigned char>(text[i]);
    }
    Emit(sink, d, prefix, body, length - start);
}

void FormatDirective(Sink& sink, const Directive& d, ArgCursor& args) {
    switch (d.conversion) {
    case u'd':
    case u'i':
    case u'u':
    case u'x':
    case u'X':
    case u'o':
        FormatInteger(sink, d, args.Next());
        return;
    case u'p':
        FormatPointer(sink, d, args.Next());
        return;
    case u'c':
        FormatCharacter(sink, d, args.Next());
        return;
    case u's':
        FormatText(sink, d, args.Next());
        return;
    case u'n':
        // The argument is still taken, so that the directives after it get their own.
        args.Next(); // writing through an argument is never done
        return;
    default:
        if (IsFloating(d.conversion)) {
            FormatFloating(sink, d, args.Next());
        } else {
            sink.Put(d.conversion); // "%%" and unknown letters print the letter itself
        }
    }
}

} // namespace

std::int32_t TextLength(const char16_t* text) {
    if (!text) {
        return 0;
    }
    std::int32_t length = 0;
    while (text[length]) {
        ++length;
    }
    return length;
}

namespace {

// A width or precision for the estimate: "*" takes the next argument's absolute value,
// anything else is parsed as strtol would.
std::int64_t EstimateNumber(const char16_t*& p, ArgCursor& args) {
    if (*p == u'*') {
        ++p;
        // The absolute value covers a negative width, which pads just as far on the other side.
        // For a negative precision it merely raises the bound.
        return Magnitude(ToInt32(args.Next()));
    }
    const char16_t* end = p;
    const std::int64_t value = ParseLeadingInt(p, &end);
    p = end;
    return value;
}

// Characters one directive (p just after its "%") may add; moves p past the directive,
// or onto the terminator when the format ends inside it.
std::int64_t EstimateDirective(const char16_t*& p, ArgCursor& args) {
    // Flags, width, precision and length are walked in the same order as in FormatInto, because
    // each "*" takes an argument on the way.
    while (IsFlag(*p)) {
        ++p;
    }
    std::int64_t total = EstimateNumber(p, args);
    if (*p == u'.') {
        ++p;
        total += EstimateNumber(p, args);
    }
    ParseLength(p);
    // For "%-8.3s" with "hello" the sum is 8 + 3 + 30 + 5 = 46. The text counts in full although
    // the precision cuts it to three characters.
    total += 30;
    const char16_t conversion = *p;
    // A letter that takes no argument is stepped over, but the terminator is not, or the caller's
    // loop would run past the end of the format.
    if (!conversion || !TakesArgument(conversion)) {
        p += conversion ? 1 : 0;
        return total;
    }
    ++p;
    const FormatArg& arg = args.Next();
    if (IsFloating(conversion)) {
        total += 307;
    } else if (conversion == u's' && arg.kind == FormatArg::Kind::Text) {
        total += TextLength(arg.text);
    }
    return total;
}

} // namespace

std::int32_t EstimateFormatLength(const char16_t* format, FormatArgs list) {
    ArgCursor args(list);
    std::int64_t total = 0;
    for (const char16_t* p = format; p && *p;) {
        if (*p++ == u'%' && *p) { // a lone "%" at the end ends the walk
            total += EstimateDirective(p, args);
        }
    }
    // The sum is kept in 64 bits and brought into the range 0 to 2147483647 at the end, so large
    // widths cannot wrap the result.
    const std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min(total, limit)));
}

std::int32_t FormatInto(char16_t* out, std::size_t capacity, const char16_t* format,
                        FormatArgs list) {
    if (!out || capacity == 0) {
        return 0;
    }
    // One character of the capacity is held back for the terminator; with capacity 1 the output is
    // just the empty text.
    Sink sink(out, capacity - 1);
    ArgCursor args(list);
    for (const char16_t* p = format; p && *p;) {
        if (*p != u'%') {
            sink.Put(*p++);
            continue;
        }
        ++p;
        Directive d;
        // The order of these steps is the grammar of a directive, and the "*" of width and
        // precision must take their arguments before the value itself.
        ParseFlags(p, d);
        ParseWidth(p, d, args);
        ParsePrecision(p, d, args);
        d.length = ParseLength(p);
        d.conversion = *p;
        // A format that ends inside a directive prints nothing for it: "abc%5" gives "abc".
        if (!d.conversion) {
            break;
        }
        ++p;
        FormatDirective(sink, d, args);
    }
    out[sink.Written()] = 0;
    return static_cast<std::int32_t>(sink.Written());
}
