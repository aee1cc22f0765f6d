/*
 * Checks the text keys that order processes and threads, and the comparison used on them. A model
 * is fed samples, rows are looked up in it, and BuildSortKey turns a row and a sort mode into a
 * key: a zero-padded figure for the CPU and memory modes, then the process's name and id, then for
 * a thread its own name and id as well. Narrow turns the separators into visible characters so
 * that most expectations can be plain literals.
 */
#include "listview/sort_key.h"

#include "base/string16.h"
#include "model_builder.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Each part's end shows as '|', the length unit of a long number as '#'.
std::string Narrow(const std::u16string& text) {
    std::string narrow;
    // Units from 128 to 0x100 become '?', so an unexpected one fails the comparison instead of
    // being cut down to some other char.
    for (char16_t c : text)
        narrow.push_back(c == 1 ? '|' : c > 0x100 ? '#' : c < 128 ? static_cast<char>(c) : '?');
    return narrow;
}

constexpr std::uint64_t kStart = 130'000'000'000'000'000ull;
constexpr std::uint64_t kPercent = MODEL_BUILDER::kSecond / 100;

TEST(SortKey, TextsOfEveryKeyForm) {
    MODEL_BUILDER model;
    const std::vector<SAMPLED_PROCESS> processes = {{0x80000001u, u"neg", 7},
                                                    {42, u"Shell.exe", 50'000'000}};
    // CPU use needs two samples: thread 9 gains 12.5 percent of a second between these, which its
    // keys show as 001250, the percentage times 100 in six digits.
    model.Sample(kStart, processes, {{9, 42, 0, 1}, {0xFFFFFFFFu, 0x80000001u, 0, 1}});
    model.Sample(kStart + MODEL_BUILDER::kSecond, processes,
                 {{9, 42, 12 * kPercent + kPercent / 2, 1}, {0xFFFFFFFFu, 0x80000001u, 0, 1}});
    model.device->SetThreadName(9, u"Worker");
    const PROCESS* shell = model.device->FindProcess(42);
    const PROCESS* negative = model.device->FindProcess(0x80000001u);
    const THREAD* worker = shell->threads.Find(9);
    const THREAD* last = negative->threads.Find(0xFFFFFFFFu);

    struct CASE {
        const char* name;
        const EXECOBJ* row;
        std::int32_t mode;
        const char* expected;
    };
    // An id is written as its digit count less one, then its digits, so that 9 (09) sorts before
    // 42 (142). Ids count as signed here: 0xFFFFFFFF is -1 and gives -01, and ten digits give 9
    // plus a length unit.
    const CASE cases[] = {
        {"process name", shell, SORT_NAME, "Shell.exe|142|"},
        {"negative id", negative, SORT_NAME_DESCENDING, "neg|-9#2147483647|"},
        {"thread name", worker, SORT_NAME, "Shell.exe|142|Worker|09|"},
        {"thread without name", last, SORT_NAME, "neg|-9#2147483647||-01|"},
        {"process cpu", shell, SORT_CPU, "001250Shell.exe|142|"},
        {"thread cpu", worker, SORT_CPU_DESCENDING, "001250Shell.exe|142|Worker|09|"},
        {"average cpu", shell, SORT_AVERAGE_CPU, "001250Shell.exe|142|"},
        {"memory past 32 bits after x 100", shell, SORT_MEMORY,
         "00000000005000000000Shell.exe|142|"},
        {"thread memory is the process's", worker, SORT_MEMORY_DESCENDING,
         "00000000005000000000Shell.exe|142|Worker|09|"},
        {"small memory", negative, SORT_MEMORY, "00000000000000000700neg|-9#2147483647|"},
    };
    std::u16string key;
    for (const CASE& c : cases) {
        // The same string serves all cases, so BuildSortKey has to replace what the previous case
        // left in it.
        BuildSortKey(c.row, c.mode, key);
        EXPECT_EQ(Narrow(key), c.expected) << c.name;
    }
}

// The widest key there is: both names as long as they get, both ids at their longest.
TEST(SortKey, LongNamesAreKeptWhole) {
    MODEL_BUILDER model;
    const std::u16string long_name(NAME_UNITS, u'P');
    model.Sample(kStart, {{0x80000000u, long_name, 0}}, {{0x80000000u, 0x80000000u, 0, 1}});
    model.device->SetThreadName(0x80000000u, std::u16string(NAME_UNITS, u'T').c_str());
    const THREAD* thread = model.device->FindProcess(0x80000000u)->threads.Find(0x80000000u);
    std::u16string key;
    BuildSortKey(thread, SORT_MEMORY, key);
    // 0x80000000 read as signed is -2147483648; its length unit is 0x100 plus the ten digits.
    const std::u16string id = u"-9\u010A2147483648\u0001";
    EXPECT_EQ(key, std::u16string(20, u'0') + long_name + u"\u0001" + id +
                       std::u16string(NAME_UNITS, u'T') + u"\u0001" + id);
    std::u16string folded = u"before";
    // Unlike BuildSortKey, this call keeps the text already there, and it writes no figure in
    // front of the names.
    AppendFoldedNameKey(thread, folded);
    EXPECT_EQ(folded, u"before" + std::u16string(NAME_UNITS, u'p') + u"\u0001" + id +
                          std::u16string(NAME_UNITS, u't') + u"\u0001" + id);
}

TEST(SortKey, ComparisonFoldsOnlyAToZ) {
    struct CASE {
        const char* name;
        std::u16string a;
        std::u16string b;
        int sign;
    };
    // Folding goes to lower case, which decides two rows: '_' (0x5F) lies above 'A' (0x41) but
    // below 'a' (0x61), and 'Z' (0x5A) lies below '[' (0x5B) but 'z' (0x7A) above it.
    const CASE cases[] = {
        {"case only", u"ABC", u"abc", 0},
        {"prefix sorts first", u"abc", u"abcd", -1},
        {"folded before compare", u"B", u"a", 1},
        {"underscore before folded letters", u"_", u"A", -1},
        {"non-ASCII not folded", u"\u00C4", u"\u00E4", -1},
        {"Z folds above [", u"Z", u"[", 1},
    };
    for (const CASE& c : cases) {
        const int result = CompareSortKeys(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.name;
    }
}

} // namespace
