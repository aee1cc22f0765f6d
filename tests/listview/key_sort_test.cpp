#include "listview/key_sort.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Short keys over three units give many equal keys and many keys that begin another;
// the sizes cross the switch to insertion sort. Units far apart (one above 0x7FFF)
// are partitioned, units close together distributed into buckets.
TEST(KeySort, MatchesAStableSortAndMarksLaterEqualKeys) {
    std::mt19937 random(11);
    const std::u16string alphabets[] = {u"ab\xFFEE", u"abc"};
    for (const std::u16string& alphabet : alphabets) {
        for (std::size_t size : {0u, 1u, 2u, 15u, 16u, 17u, 63u, 64u, 100u, 3000u}) {
            std::vector<std::u16string> keys(size);
            for (std::u16string& key : keys) {
                for (std::size_t n = random() % 5; n > 0; --n)
                    key.push_back(alphabet[random() % 3]);
            }
            std::vector<SORT_ENTRY> entries;
            for (std::size_t i = 0; i < size; ++i)
                entries.push_back({keys[i].data(), static_cast<std::uint32_t>(keys[i].size()),
                                   static_cast<std::uint32_t>(i), true});
            SortKeys(entries);

            std::vector<std::uint32_t> expected(size);
            for (std::size_t i = 0; i < size; ++i)
                expected[i] = static_cast<std::uint32_t>(i);
            std::stable_sort(expected.begin(), expected.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
            ASSERT_EQ(entries.size(), size);
            for (std::size_t i = 0; i < size; ++i) {
                EXPECT_EQ(entries[i].index, expected[i]) << "size " << size << " position " << i;
                const bool duplicate = i > 0 && keys[expected[i - 1]] == keys[expected[i]];
                EXPECT_EQ(entries[i].duplicate, duplicate) << "size " << size << " position " << i;
            }
        }
    }
}

// Every key begins the next one: each level of the sort peels off one key.
TEST(KeySort, LongChainOfPrefixes) {
    const std::u16string longest(2000, u'k');
    std::vector<SORT_ENTRY> entries;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        const std::uint32_t length = (i * 7919) % 2000; // every length once, shuffled
        entries.push_back({longest.data(), length, i, false});
    }
    SortKeys(entries);
    for (std::uint32_t i = 0; i < 2000; ++i) {
        EXPECT_EQ(entries[i].length, i);
        EXPECT_FALSE(entries[i].duplicate);
    }
}

// Keys that share long beginnings (the sort goes past a shared run at once) and differ
// at any depth after it, some ending inside the runs of others, some equal.
TEST(KeySort, KeysSharingLongRunsMatchAStableSort) {
    std::mt19937 random(5);
    const std::u16string base = u"00000000000000412processa.exe1000worker";
    std::vector<std::u16string> keys(4000);
    for (std::u16string& key : keys) {
        key = base.substr(0, 20 + random() % (base.size() - 19));
        if (random() % 2)
            key[1 + random() % (key.size() - 1)] = static_cast<char16_t>(u'0' + random() % 3);
        for (std::size_t n = random() % 3; n > 0; --n)
            key.push_back(static_cast<char16_t>(u'0' + random() % 3));
    }
    std::vector<SORT_ENTRY> entries;
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries.push_back({keys[i].data(), static_cast<std::uint32_t>(keys[i].size()),
                           static_cast<std::uint32_t>(i), false});
    SortKeys(entries);
    std::vector<std::uint32_t> expected(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        expected[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(entries[i].index, expected[i]) << "position " << i;
        EXPECT_EQ(entries[i].duplicate, i > 0 && keys[expected[i - 1]] == keys[expected[i]]);
    }
}

} // namespace
