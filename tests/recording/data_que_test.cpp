#include "recording/data_que.h"

#include "base/filesystem.h"
#include "recording_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace recording_test;

// The returned name ends in a slash of its own. The queue puts a separator after it as well, which
// is the doubling that FileNameDoublesTheSeparatorAndIsUniquePerQueue expects.
STRING FolderOf(const SCRATCH_DIRECTORY& scratch) {
    STRING folder = Text(scratch.path.u16string());
    folder.Append(u"/");
    return folder;
}

// Push returns the new count, 1 and then 2, and returns 0 for an object refused because the
// capacity of 2 is reached. Pop hands objects back oldest first and gives null once the list is
// empty.
TEST(Que, PushPopInOrderAndRefusesWhenFull) {
    QUE que;
    que.capacity = 2;
    OBJECT a, b, c;
    EXPECT_EQ(que.Push(&a), 1);
    EXPECT_EQ(que.Push(&b), 2);
    EXPECT_EQ(que.Push(&c), 0);
    EXPECT_EQ(que.Pop(), &a);
    EXPECT_EQ(que.Pop(), &b);
    EXPECT_EQ(que.Pop(), nullptr);
    EXPECT_EQ(que.count, 0);
    // Taking the last object must clear the tail too; otherwise the next Push would link behind an
    // object that has already left.
    EXPECT_EQ(que.tail, nullptr);
}

TEST(DataQue, TextsOfEachKind) {
    SCRATCH_DIRECTORY scratch;
    // The append column is a plain function pointer, so its lambdas cannot capture anything. The
    // text column is a pointer to member that selects which reader the row is tested with.
    struct ROW {
        const char* name;
        void (*append)(DATA_QUE&);
        STRING& (DATA_QUE::*text)();
        std::string expected;
    };
    const ROW rows[] = {
        {"reals",
         [](DATA_QUE& q) {
             q.AppendReal(1);
             q.AppendReal(2.5f);
             q.AppendReal(3);
         },
         &DATA_QUE::RealsText, "\"1.00\", \"2.50\", \"3.00\""},
        {"unsigned",
         [](DATA_QUE& q) {
             q.AppendUnsigned(45);
             // 4294967295 is the largest 32-bit unsigned value; formatted as signed it would come
             // out as -1.
             q.AppendUnsigned(4294967295u);
         },
         &DATA_QUE::UnsignedText, "\"45\", \"4294967295\""},
        {"labels",
         [](DATA_QUE& q) {
             // Month, day, hour, minute and second are padded to two digits and milliseconds to
             // three, so 42 becomes 042. Date and time are separated by a backslash and the letter
             // n, two characters, not by a line feed.
             q.AppendTimeLabel(Calendar(2011, 3, 1, 9, 5, 7, 42));
             q.AppendTimeLabel(Calendar(2011, 11, 30, 23, 59, 8, 4));
         },
         &DATA_QUE::TimeLabelsText, "\"2011/03/01\\n09:05:07:042\", \"2011/11/30\\n23:59:08:004\""},
        {"nothing appended", [](DATA_QUE&) {}, &DATA_QUE::RealsText, ""},
    };
    for (const ROW& row : rows) {
        DATA_QUE queue(3600, FolderOf(scratch));
        row.append(queue);
        // The file is read directly below, so text still waiting in memory has to be written out
        // first. Flush also succeeds when nothing was appended.
        ASSERT_TRUE(queue.Flush()) << row.name;
        const fs::path file = Narrow(queue.file_name);
        EXPECT_EQ(ReadBytes(file), row.expected) << row.name << ": file";
        EXPECT_EQ(Narrow((queue.*row.text)()), row.expected) << row.name << ": text";
        // Read back once: the file goes (a queue never appended to never had one).
        EXPECT_FALSE(fs::exists(file)) << row.name;
        EXPECT_EQ(Narrow((queue.*row.text)()), "") << row.name << ": second request";
    }
}

TEST(DataQue, FileNameDoublesTheSeparatorAndIsUniquePerQueue) {
    SCRATCH_DIRECTORY scratch;
    const STRING folder = FolderOf(scratch);
    DATA_QUE first(3600, folder);
    DATA_QUE second(3600, folder);
    const std::string name = Narrow(first.file_name);
    const std::string prefix = Narrow(folder) + Separator();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    const std::string id = name.substr(prefix.size());
    EXPECT_EQ(id.substr(id.size() - 4), ".txt");
    // The first character outside the lower-case hexadecimal digits must be the dot of the
    // extension. For "1a2b.txt" the size is 8 and that position is 4.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), id.size() - 4) << id;
    EXPECT_NE(first.file_name.GetText(), nullptr);
    // Two queues in one folder must not share a name, or their texts would mix in one file.
    EXPECT_NE(Narrow(first.file_name), Narrow(second.file_name));
}

// Without a folder the queue has nowhere to put appended text, so the append leaves nothing to
// read. Reopen without a folder returns false but still takes the new capacity, 10 in place of
// 3600.
TEST(DataQue, WithoutFolderIgnoresAppends) {
    DATA_QUE queue(3600, STRING());
    EXPECT_EQ(queue.capacity, 3600);
    queue.AppendReal(5);
    EXPECT_EQ(queue.first, 1);
    EXPECT_EQ(Narrow(queue.RealsText()), "");
    EXPECT_FALSE(queue.Reopen(10, STRING()));
    EXPECT_EQ(queue.capacity, 10);
}

TEST(DataQue, InMemoryItemsWhenNothingWasAppended) {
    DATA_QUE queue(3600, STRING());
    for (float value : {1.0f, 0.125f}) {
        auto* item = new REAL_ITEM;
        item->value = value;
        // A reference is taken before the item is handed to the queue; the test keeps no pointer
        // and does not delete the item itself.
        item->AddRef();
        queue.Push(item);
    }
    // 0.125 is exact in binary and lies halfway between two decimals, so it rounds to the even
    // digit and gives 0.12, not 0.13. Reading also takes the items off the list, which the count
    // below confirms.
    EXPECT_EQ(Narrow(queue.RealsText()), "\"1.00\", \"0.12\"");
    EXPECT_EQ(queue.count, 0);
}

// The 20,000 items take at least six characters each, so the text passes 120,000 units and would
// not fit a 16-bit length. Cycling through 0 to 100 varies the item width, so a lost or repeated
// piece shifts what follows.
TEST(DataQue, ReadBackGivesOneUnitPerByteForLongSeries) {
    SCRATCH_DIRECTORY scratch;
    DATA_QUE queue(3600, FolderOf(scratch));
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        queue.AppendReal(static_cast<float>(i % 101));
        expected += (i ? ", \"" : "\"") + std::to_string(i % 101) + ".00\"";
    }
    const STRING& text = queue.RealsText();
    EXPECT_EQ(text.GetLength(), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(Narrow(text), expected);
}

// The report takes the values as bytes; they must be the text's, read back once.
TEST(DataQue, RealsBytesAreTheTextsBytes) {
    SCRATCH_DIRECTORY scratch;
    DATA_QUE appended(3600, FolderOf(scratch));
    appended.AppendReal(1);
    // Ready-made text brings its own leading separator, so it can follow the first value directly.
    appended.AppendItems(", \"2.50\", \"3.00\"");
    const fs::path file = Narrow(appended.file_name);
    EXPECT_EQ(appended.RealsBytes(), "\"1.00\", \"2.50\", \"3.00\"");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(appended.RealsBytes(), "") << "read back once";
    EXPECT_FALSE(appended.HasFailed());

    DATA_QUE in_memory(3600, STRING());
    auto* item = new REAL_ITEM;
    item->value = 0.125f;
    item->AddRef();
    in_memory.Push(item);
    EXPECT_EQ(in_memory.RealsBytes(), "\"0.12\"");

    DATA_QUE vanished(3600, FolderOf(scratch));
    vanished.AppendReal(4);
    ASSERT_TRUE(vanished.Flush());
    // This needs the Flush before it: text still held in memory would survive the removal of the
    // file. The empty result alone looks like a queue already read, and HasFailed is what tells
    // the two apart.
    fs::remove(Narrow(vanished.file_name));
    EXPECT_EQ(vanished.RealsBytes(), "");
    EXPECT_TRUE(vanished.HasFailed());
}

// Items handed over as text or as numbers join the appended ones in order, with one
// separator between, whether they stayed in memory or went through the file.
TEST(DataQue, ItemsAsTextOrNumbersJoinTheAppendedOnes) {
    struct ROW {
        const char* name;
        void (*append)(DATA_QUE&);
        std::string expected;
    };
    // The array is static so that the lambdas below can use it without a capture.
    static const float kTwo[] = {2.0f, 0.125f};
    const ROW rows[] = {
        {"text",
         [](DATA_QUE& q) {
             // The queue drops the leading separator of its very first piece: the expected text
             // starts with a quote. The empty piece after it, like a run of zero numbers, must not
             // add a separator.
             q.AppendItems(", \"1.00\"");
             q.AppendItems("");
             q.AppendReal(2);
             q.AppendItems(", \"3.00\", \"4.00\"");
         },
         "\"1.00\", \"2.00\", \"3.00\", \"4.00\""},
        {"numbers first",
         [](DATA_QUE& q) {
             q.AppendReals(kTwo, 2);
             q.AppendReals(kTwo, 0);
             q.AppendReals(kTwo, 1);
         },
         "\"2.00\", \"0.12\", \"2.00\""},
        {"numbers between text",
         [](DATA_QUE& q) {
             q.AppendItems(", \"1.00\"");
             q.AppendReals(kTwo, 2);
             q.AppendReal(3);
             q.AppendReals(kTwo, 1);
             q.AppendItems(", \"4.00\"");
         },
         "\"1.00\", \"2.00\", \"0.12\", \"3.00\", \"2.00\", \"4.00\""},
    };
    // The full budget keeps these short texts in memory, and a budget of zero sends them to the
    // file during the appends. The folder is therefore empty before reading only in the first
    // case, and empty after reading in both.
    for (const std::size_t budget : {DATA_QUE::kHeldBudget, std::size_t{0}}) {
        for (const ROW& row : rows) {
            SCRATCH_DIRECTORY scratch;
            HELD_BUDGET held(budget);
            DATA_QUE queue(3600, FolderOf(scratch));
            row.append(queue);
            EXPECT_EQ(fs::is_empty(scratch.path), budget != 0) << row.name;
            EXPECT_EQ(queue.RealsBytes(), row.expected) << row.name << ", budget " << budget;
            EXPECT_FALSE(queue.HasFailed()) << row.name;
            EXPECT_TRUE(fs::is_empty(scratch.path)) << row.name;
        }
    }
}

// Values appended one at a time over many pages, with a piece of text and a run of
// values between them, come out in order however often the queue looked at its budget
// and went to its file in between; once read back, it holds nothing more.
TEST(DataQue, LongSeriesOfValuesAcrossPagesAndPieces) {
    std::vector<float> values;
    // This makes 1,317 values in steps of one eighth, from 0 to 124.875, which a float holds
    // exactly.
    for (int i = 0; i < 5 * 256 + 37; ++i)
        values.push_back(static_cast<float>(i % 1000) / 8);
    std::vector<float> small; // the run of values appended at once
    // Values under 2 have i % 1000 below 16, so the run holds 32 of them: indices 0 to 15 and 1000
    // to 1015.
    for (float value : values)
        if (value < 2)
            small.push_back(value);
    std::string expected;
    auto expect = [&expected](const std::string& item) {
        expected += (expected.empty() ? "\"" : ", \"") + item + "\"";
    };
    char text[32];
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::snprintf(text, sizeof text, "%.02f", static_cast<double>(values[i]));
        expect(text);
        // The extra piece follows value 700 and the run follows value 900. The append loop further
        // down must insert them at the same indices.
        if (i == 700)
            expect("x");
        if (i == 900)
            for (float value : small) {
                std::snprintf(text, sizeof text, "%.02f", static_cast<double>(value));
                expect(text);
            }
    }
    for (const std::size_t budget : {DATA_QUE::kHeldBudget, std::size_t{3000}, std::size_t{0}}) {
        SCRATCH_DIRECTORY scratch;
        // The held bytes are counted over all queues, so the end of the round is compared with
        // this starting figure, not with zero.
        const std::size_t held_before = DATA_QUE::HeldBytes();
        HELD_BUDGET held(budget);
        {
            DATA_QUE queue(3600, FolderOf(scratch));
            for (std::size_t i = 0; i < values.size(); ++i) {
                queue.AppendReal(values[i]);
                if (i == 700)
                    queue.AppendItems(", \"x\"");
                if (i == 900)
                    queue.AppendReals(small.data(), small.size());
            }
            EXPECT_EQ(fs::is_empty(scratch.path), budget == DATA_QUE::kHeldBudget);
            EXPECT_EQ(queue.RealsBytes(), expected) << "budget " << budget;
            EXPECT_FALSE(queue.HasFailed());
            // An append after the text was read back is ignored, so the next request is still
            // empty.
            queue.AppendReal(1);
            EXPECT_EQ(queue.RealsBytes(), "") << "budget " << budget;
        }
        EXPECT_TRUE(fs::is_empty(scratch.path));
        EXPECT_EQ(DATA_QUE::HeldBytes(), held_before);
    }
}

// Within the budget a series never touches the disk; beyond it, every queue that grows
// moves its text to its file in pieces, and reads back the same text either way.
TEST(DataQue, TextStaysInMemoryUntilTheBudgetIsSpent) {
    SCRATCH_DIRECTORY scratch;
    const std::size_t held_before = DATA_QUE::HeldBytes();
    // The budget is a total for all queues, so whatever is already held is added to the 64 KB this
    // test means to allow.
    HELD_BUDGET budget(held_before + 64 * 1024);
    std::vector<std::unique_ptr<DATA_QUE>> queues;
    for (int i = 0; i < 40; ++i)
        queues.push_back(std::make_unique<DATA_QUE>(3600, FolderOf(scratch)));
    // One item goes to each queue in turn, so they grow together and compete for the same budget.
    auto fill = [&](int ticks) {
        for (int tick = 0; tick < ticks; ++tick) {
            for (auto& queue : queues)
                queue->AppendItems(", \"12.50\"");
        }
    };
    fill(100); // 40 queues x 100 items x 9 bytes: about 36 KB
    EXPECT_TRUE(fs::is_empty(scratch.path));
    EXPECT_GT(DATA_QUE::HeldBytes(), held_before + 30'000);
    fill(400); // about 180 KB in all: most of it must reach the files
    EXPECT_FALSE(fs::is_empty(scratch.path));
    EXPECT_LE(DATA_QUE::HeldBytes(), held_before + 64 * 1024 + 40 * 4096);
    std::string expected = "\"12.50\"";
    // Starts at 1 because the first item stands above without a separator; 500 is the 100 and 400
    // ticks filled.
    for (int i = 1; i < 500; ++i)
        expected += ", \"12.50\"";
    for (auto& queue : queues) {
        ASSERT_EQ(queue->RealsBytes(), expected);
        ASSERT_FALSE(queue->HasFailed());
    }
    EXPECT_TRUE(fs::is_empty(scratch.path));
    queues.clear();
    EXPECT_EQ(DATA_QUE::HeldBytes(), held_before);
}

// Beyond the budget a queue that moved its values to its file keeps no room for them
// either: a long recording of thousands of series stays near the budget, not at the sum
// of the largest piece each series ever held.
TEST(DataQue, SpilledQueuesGiveTheirRoomBack) {
    SCRATCH_DIRECTORY scratch;
    HELD_BUDGET budget(DATA_QUE::HeldBytes() + 16 * 1024);
    std::vector<std::unique_ptr<DATA_QUE>> queues;
    for (int i = 0; i < 40; ++i)
        queues.push_back(std::make_unique<DATA_QUE>(3600, FolderOf(scratch)));
    // Values as numbers and, in between, a few as text: both kinds of room.
    for (int tick = 0; tick < 6000; ++tick) {
        for (auto& queue : queues) {
            queue->AppendReal(12.5f);
            if (tick % 1000 == 999)
                queue->AppendItems(", \"1.00\"");
        }
    }
    ASSERT_FALSE(fs::is_empty(scratch.path));
    std::size_t reserved = 0;
    for (const auto& queue : queues)
        reserved += queue->ReservedBytes();
    // Each queue holds at most one piece (4 KiB) on top of its share of the budget.
    EXPECT_LE(reserved, 16 * 1024 + queues.size() * 6 * 1024);
    for (auto& queue : queues) {
        const std::string text = queue->RealsBytes();
        ASSERT_EQ(text.size(), 6000 * 9 + 6 * 8 - 2);
        ASSERT_FALSE(queue->HasFailed());
    }
}

// Thousands of series at once must not need thousands of open files: the limit is set
// far below the number of queues for the whole test, and little is held in memory.
TEST(DataQue, ThousandsOfQueuesWithinASmallDescriptorLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "no descriptor limit to lower on Windows";
#endif
    SCRATCH_DIRECTORY scratch;
    DESCRIPTOR_LIMIT limit(128);
    ASSERT_TRUE(limit.ok);
    HELD_BUDGET budget(64 * 1024);
    {
        std::vector<std::unique_ptr<DATA_QUE>> queues;
        for (int i = 0; i < 3000; ++i)
            queues.push_back(std::make_unique<DATA_QUE>(3600, FolderOf(scratch)));
        // Enough ticks that every queue goes to its file several times.
        for (int tick = 0; tick < 600; ++tick) {
            // Queue i receives i up to i + 599, so neighbours differ at both ends and text that
            // reached another queue's file is noticed.
            for (std::size_t i = 0; i < queues.size(); ++i)
                queues[i]->AppendUnsigned(static_cast<std::uint32_t>(i + tick));
        }
        for (std::size_t i = 0; i < queues.size(); ++i) {
            const std::string text = Narrow(queues[i]->UnsignedText());
            const std::string last = "\"" + std::to_string(i + 599) + "\"";
            ASSERT_FALSE(queues[i]->HasFailed()) << "queue " << i;
            // The closing quote and separator are part of the match, so queue 1 is not satisfied
            // by a text starting with "12".
            ASSERT_EQ(text.rfind("\"" + std::to_string(i) + "\", ", 0), 0u) << "queue " << i;
            ASSERT_EQ(text.substr(text.size() - last.size()), last) << "queue " << i;
        }
    }
    EXPECT_TRUE(fs::is_empty(scratch.path));
}

TEST(DataQue, LostBytesAreReported) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full to fail writes";
#endif
    SCRATCH_DIRECTORY scratch;
    DATA_QUE queue(3600, FolderOf(scratch));
    const fs::path file = Narrow(queue.file_name);
    fs::remove(file);
    // Writes to this device fail as if the disk were full. The link takes the name of the queue's
    // file, so the queue meets the failure when it opens that name to write.
    fs::create_symlink("/dev/full", file);
    queue.AppendReal(1);
    EXPECT_FALSE(queue.Flush());
    EXPECT_TRUE(queue.HasFailed());
}

} // namespace
