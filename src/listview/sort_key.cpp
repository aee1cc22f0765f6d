#include "listview/sort_key.h"

#include "model/execobj.h"

namespace {

void AppendUnsigned(std::u16string& out, std::uint64_t value, int zero_width) {
    char16_t digits[24];
    char16_t* first = digits + sizeof digits / sizeof digits[0];
    do {
        *--first = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    const auto count = static_cast<int>(digits + sizeof digits / sizeof digits[0] - first);
    if (count < zero_width)
        out.append(static_cast<std::size_t>(zero_width - count), u'0');
    out.append(first, static_cast<std::size_t>(count));
}

// "%i" of a 32-bit identifier: values above 2^31 - 1 print negative.
void AppendIdentifier(std::u16string& out, std::uint32_t id) {
    const auto value = static_cast<std::int32_t>(id);
    if (value < 0)
        out.push_back(u'-');
    const std::uint64_t magnitude =
        value < 0 ? std::uint64_t(-std::int64_t(value)) : std::uint64_t(value);
    AppendUnsigned(out, magnitude, 0);
}

void AppendName(std::u16string& out, const char16_t* name) {
    std::size_t length = 0;
    while (length < NAME_UNITS && name[length] != 0)
        ++length;
    out.append(name, length);
}

void AppendNameKey(const EXECOBJ* row, std::u16string& out) {
    if (row->kind == EXECOBJ_PROCESS) {
        const auto* process = static_cast<const PROCESS*>(row);
        AppendName(out, process->GetName());
        AppendIdentifier(out, process->GetProcessId());
        return;
    }
    const auto* thread = static_cast<const THREAD*>(row);
    AppendName(out, thread->process->GetName());
    AppendIdentifier(out, thread->process->GetProcessId());
    AppendName(out, thread->name);
    AppendIdentifier(out, thread->GetThreadId());
}

// "%06i" of the percent x 100, truncated toward zero (the percent is never negative).
void AppendCpuFigure(const EXECOBJ* row, bool average, std::u16string& out) {
    const float cpu = row->kind == EXECOBJ_PROCESS
                          ? static_cast<const PROCESS*>(row)->GetCpu(average)
                          : static_cast<const THREAD*>(row)->GetCpu(average);
    const int figure = static_cast<int>(cpu * 100.0f);
    AppendUnsigned(out, static_cast<std::uint64_t>(figure < 0 ? 0 : figure), 6);
}

void AppendMemoryFigure(const EXECOBJ* row, std::u16string& out) {
    const PROCESS* process = row->kind == EXECOBJ_PROCESS
                                 ? static_cast<const PROCESS*>(row)
                                 : static_cast<const THREAD*>(row)->process;
    AppendUnsigned(out, std::uint32_t(process->GetMemory() * 100u), 20);
}

} // namespace

void BuildSortKey(const EXECOBJ* row, std::int32_t sort_mode, std::u16string& out) {
    out.clear();
    AppendSortKey(row, sort_mode, out);
}

void AppendSortKey(const EXECOBJ* row, std::int32_t sort_mode, std::u16string& out) {
    switch (sort_mode >> 1) {
    case SORT_CPU >> 1:
        AppendCpuFigure(row, false, out);
        break;
    case SORT_AVERAGE_CPU >> 1:
        AppendCpuFigure(row, true, out);
        break;
    case SORT_MEMORY >> 1:
        AppendMemoryFigure(row, out);
        break;
    default:
        break;
    }
    AppendNameKey(row, out);
}

namespace {
char16_t FoldUnit(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
} // namespace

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

void FoldSortKey(std::u16string& key, std::size_t from) {
    for (std::size_t i = from; i < key.size(); ++i)
        key[i] = FoldUnit(key[i]);
}
