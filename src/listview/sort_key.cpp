#include "listview/sort_key.h"

#include "model/process.h"

namespace {

char16_t FoldUnit(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Ends a name or identifier, below every unit a name holds: "app" sorts before "app2",
// and a name's digits never run into the identifier after it.
constexpr char16_t kEnd = 1;

// One key, made in place: a figure of up to 20 digits, two names and two identifiers.
// Numbers inside names and identifiers compare by value (app2 before app10): a run of
// digits, its leading zeros dropped, is preceded by its length, which itself sorts as
// a digit would against other units.
class KEY_TEXT {
public:
    explicit KEY_TEXT(bool fold_names) : fold(fold_names) {}

    void Unsigned(std::uint64_t value, int zero_width) {
        char16_t digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char16_t>(u'0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = count; i < zero_width; ++i)
            units[length++] = u'0';
        while (count > 0)
            units[length++] = digits[--count];
    }

    // A 32-bit identifier read as signed, as the table shows it.
    void Identifier(std::uint32_t id) {
        const auto value = static_cast<std::int32_t>(id);
        if (value < 0)
            units[length++] = u'-';
        char16_t digits[10];
        int count = 0;
        std::uint32_t magnitude = value < 0 ? 0u - id : id;
        do {
            digits[9 - count++] = static_cast<char16_t>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        Number(digits + 10 - count, count);
        units[length++] = kEnd;
    }

    void Name(const char16_t* name) {
        int i = 0;
        while (i < NAME_UNITS && name[i] != 0) {
            if (!IsDigit(name[i])) {
                units[length++] = fold ? FoldUnit(name[i]) : name[i];
                ++i;
                continue;
            }
            const int start = i;
            while (i < NAME_UNITS && IsDigit(name[i]))
                ++i;
            Number(name + start, i - start);
        }
        units[length++] = kEnd;
    }

    void AppendTo(std::u16string& out) const { out.append(units, length); }

private:
    void Number(const char16_t* digits, int count) {
        while (count > 1 && digits[0] == u'0') {
            ++digits;
            --count;
        }
        // Lengths 1 to 9 are one unit '0' to '8'; longer runs add a unit of their own
        // above the folded range, so that case folding cannot reorder them.
        if (count < 10) {
            units[length++] = static_cast<char16_t>(u'0' + count - 1);
        } else {
            units[length++] = u'9';
            units[length++] = static_cast<char16_t>(0x100 + count);
        }
        for (int i = 0; i < count; ++i)
            units[length++] = digits[i];
    }

    // Per name: every unit, one length unit per two units at most, its end; per
    // identifier: sign, two length units, ten digits, its end.
    char16_t units[20 + 2 * (2 * NAME_UNITS + 1) + 2 * 14];
    std::size_t length = 0;
    bool fold;
};

void NameKey(const EXECOBJ* row, KEY_TEXT& key) {
    if (row->kind == EXECOBJ_PROCESS) {
        const auto* process = static_cast<const PROCESS*>(row);
        key.Name(process->GetName());
        key.Identifier(process->GetProcessId());
        return;
    }
    const auto* thread = static_cast<const THREAD*>(row);
    key.Name(thread->process->GetName());
    key.Identifier(thread->process->GetProcessId());
    key.Name(thread->name);
    key.Identifier(thread->GetThreadId());
}

} // namespace

void BuildSortKey(const EXECOBJ* row, std::int32_t sort_mode, std::u16string& out) {
    out.clear();
    KEY_TEXT key(false);
    const int width = SortFigureWidth(sort_mode);
    if (width > 0)
        key.Unsigned(SortFigure(row, sort_mode), width);
    NameKey(row, key);
    key.AppendTo(out);
}

void AppendFoldedNameKey(const EXECOBJ* row, std::u16string& out) {
    KEY_TEXT key(true);
    NameKey(row, key);
    key.AppendTo(out);
}

int SortFigureWidth(std::int32_t sort_mode) {
    switch (sort_mode >> 1) {
    case SORT_CPU >> 1:
    case SORT_AVERAGE_CPU >> 1:
        return 6;
    case SORT_MEMORY >> 1:
        return 20;
    default:
        return 0;
    }
}

std::uint64_t SortFigure(const EXECOBJ* row, std::int32_t sort_mode) {
    if (sort_mode >> 1 == SORT_MEMORY >> 1) {
        const PROCESS* process = row->kind == EXECOBJ_PROCESS
                                     ? static_cast<const PROCESS*>(row)
                                     : static_cast<const THREAD*>(row)->process;
        // In 64 bits: memory past 42.9 MB must not wrap to the front of the order.
        return std::uint64_t{process->GetMemory()} * 100u;
    }
    // The percent x 100, truncated toward zero (the percent is never negative).
    const bool average = sort_mode >> 1 == SORT_AVERAGE_CPU >> 1;
    const float cpu = row->kind == EXECOBJ_PROCESS
                          ? static_cast<const PROCESS*>(row)->GetCpu(average)
                          : static_cast<const THREAD*>(row)->GetCpu(average);
    const int figure = static_cast<int>(cpu * 100.0f);
    return static_cast<std::uint64_t>(figure < 0 ? 0 : figure);
}

int CompareSortKeys(const std::u16string& a, const std::u16string& b) {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t x = FoldUnit(a[i]);
        const char16_t y = FoldUnit(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}
