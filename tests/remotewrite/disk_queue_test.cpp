// The remote-write queue on disk: order, the size bound, a restart, damaged segments.
#include "../controller/temp_folder.h"
#include "remotewrite/disk_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bodies that tell themselves apart: "body-N" padded to `size`.
std::string Body(int n, std::size_t size = 1000) {
    // Body(12) starts "body-12-" and is filled up with 'm'. Bodies 26 apart share the filler and
    // differ in the number alone. A size shorter than the prefix would cut the number off.
    std::string body = "body-" + std::to_string(n) + "-";
    body.resize(size, static_cast<char>('a' + n % 26));
    return body;
}

// Takes every record, oldest first.
std::vector<std::string> Drain(DISK_QUEUE& queue) {
    // Stops at the first Front that returns false and leaves the queue empty, so counts such as
    // PendingSamples must be checked before the call if they are to cover these records.
    std::vector<std::string> bodies;
    std::string body;
    std::uint32_t samples = 0;
    while (queue.Front(body, samples)) {
        bodies.push_back(body);
        queue.Pop();
    }
    return bodies;
}

// Sorted by path, because directory order is unspecified and the tests take the first entry as the
// oldest segment. The extension test leaves out the position file.
std::vector<fs::path> Segments(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".seg")
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// Messages written to a temporary file, read back as text.
class MESSAGES {
public:
    // tmpfile's file vanishes when closed. The tests declare MESSAGES before the queue that writes
    // to it, so the queue is destroyed first and never holds a closed file.
    MESSAGES() : file(std::tmpfile()) {}
    ~MESSAGES() { std::fclose(file); }
    std::string Text() const {
        // Flushing and rewinding make everything written so far readable. Reading to the end
        // leaves the position there, so later messages are appended and a second call returns the
        // whole text again.
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char chunk[512];
        while (std::fgets(chunk, sizeof chunk, file))
            text += chunk;
        return text;
    }
    std::FILE* file;
};

TEST(DiskQueue, GivesRecordsInOrderWithTheirSampleCountsAndForgetsTakenOnes) {
    TEMP_FOLDER folder;
    DISK_QUEUE queue(folder.path / "q", 1 << 20, nullptr);
    std::string body;
    std::uint32_t samples = 0;
    EXPECT_FALSE(queue.Front(body, samples));
    for (int i = 0; i < 5; ++i)
        queue.Push(Body(i), static_cast<std::uint32_t>(10 + i));
    // The counts add up to 60, one different count per record, so a mixed-up pair of body and
    // count would show.
    EXPECT_EQ(queue.PendingSamples(), 10u + 11 + 12 + 13 + 14);
    ASSERT_TRUE(queue.Front(body, samples));
    EXPECT_EQ(body, Body(0));
    EXPECT_EQ(samples, 10u);
    // Front alone takes nothing: a request that failed is given again.
    ASSERT_TRUE(queue.Front(body, samples));
    EXPECT_EQ(body, Body(0));
    queue.Pop();
    // Pushed after a Pop, to show that a new record still goes behind the four that wait.
    queue.Push(Body(5), 15);
    EXPECT_EQ(Drain(queue), (std::vector{Body(1), Body(2), Body(3), Body(4), Body(5)}));
    EXPECT_EQ(queue.PendingSamples(), 0u);
    EXPECT_EQ(queue.DroppedSamples(), 0u);
}

TEST(DiskQueue, PastItsSizeDropsTheOldestAndCountsTheirSamples) {
    TEMP_FOLDER folder;
    constexpr std::uint64_t kSize = 1 << 20;
    DISK_QUEUE queue(folder.path / "q", kSize, nullptr);
    constexpr int kRecords = 400; // of 10 KB: four times the size
    for (int i = 0; i < kRecords; ++i) {
        queue.Push(Body(i, 10000), 7);
        // Checked after each push, since the bound must hold all the time and not just at the end.
        ASSERT_LE(queue.Bytes(), kSize) << "after record " << i;
    }
    std::uintmax_t on_disk = 0;
    for (const fs::path& segment : Segments(folder.path / "q"))
        on_disk += fs::file_size(segment);
    EXPECT_LE(on_disk, kSize);
    // Bytes counts whole segment files, headers included, and the pushed records have already
    // reached the disk.
    EXPECT_EQ(on_disk, queue.Bytes());
    const std::vector<std::string> left = Drain(queue);
    ASSERT_FALSE(left.empty());
    // What is left is the newest, unbroken; every record dropped was counted.
    EXPECT_EQ(left.back(), Body(kRecords - 1, 10000));
    // If 100 records are left, the first of them is number 300, and the 300 dropped ones account
    // for 2100 samples.
    const int first_left = kRecords - static_cast<int>(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(left[i], Body(first_left + static_cast<int>(i), 10000)) << i;
    EXPECT_EQ(queue.DroppedSamples(), 7u * first_left);
    // Most of the size is used: segments are small beside it.
    EXPECT_GT(left.size() * 10016, kSize * 3 / 4);

    // A body that alone exceeds the size is dropped, not written.
    queue.Push(std::string(kSize, 'x'), 3);
    EXPECT_EQ(queue.DroppedSamples(), 7u * first_left + 3);
    EXPECT_LE(queue.Bytes(), kSize);
}

TEST(DiskQueue, ARestartGoesOnWhereTheReceiverStopped) {
    TEMP_FOLDER folder;
    const fs::path q = folder.path / "q";
    {
        // The block closes this queue before the next one opens the folder; two at once would
        // throw. The 300 records take about 600 KB of the 1 MiB, so none is dropped.
        DISK_QUEUE queue(q, 1 << 20, nullptr);
        for (int i = 0; i < 300; ++i) // several segments
            queue.Push(Body(i, 2000), 1);
        std::string body;
        std::uint32_t samples = 0;
        for (int i = 0; i < 120; ++i) {
            ASSERT_TRUE(queue.Front(body, samples));
            queue.Pop();
        }
    }
    // With more than two segments left, the restart has to carry on across segment borders.
    ASSERT_GT(Segments(q).size(), 2u);
    {
        DISK_QUEUE queue(q, 1 << 20, nullptr);
        EXPECT_EQ(queue.PendingSamples(), 180u);
        std::string body;
        std::uint32_t samples = 0;
        ASSERT_TRUE(queue.Front(body, samples));
        EXPECT_EQ(body, Body(120, 2000));
        queue.Pop();
        // One record taken and one added keep the count at 180, now numbers 121 to 300.
        queue.Push(Body(300, 2000), 1); // after the earlier run's records
    }
    DISK_QUEUE queue(q, 1 << 20, nullptr);
    const std::vector<std::string> left = Drain(queue);
    ASSERT_EQ(left.size(), 180u);
    EXPECT_EQ(left.front(), Body(121, 2000));
    EXPECT_EQ(left.back(), Body(300, 2000));
    EXPECT_EQ(queue.DroppedSamples(), 0u);
}

TEST(DiskQueue, ASmallerSizeAtRestartDropsTheOldest) {
    TEMP_FOLDER folder;
    const fs::path q = folder.path / "q";
    {
        // 400 records of 10016 bytes are 4006400 bytes, which fit in 4 MiB, so the dropping is
        // left to the smaller queue opened below.
        DISK_QUEUE queue(q, 4 << 20, nullptr);
        for (int i = 0; i < 400; ++i)
            queue.Push(Body(i, 10000), 2);
    }
    DISK_QUEUE queue(q, 1 << 20, nullptr);
    EXPECT_LE(queue.Bytes(), 1u << 20);
    EXPECT_GT(queue.DroppedSamples(), 0u);
    // Each of the 800 samples is either dropped or pending. This has to be read before Drain
    // empties the queue.
    EXPECT_EQ(queue.DroppedSamples() + queue.PendingSamples(), 800u);
    EXPECT_EQ(Drain(queue).back(), Body(399, 10000));
}

// Each kind of damage to the first of three segments: the records before the damage
// are still given, the rest of that segment is skipped with a message, and the other
// segments are given whole.
TEST(DiskQueue, ADamagedSegmentIsSkippedFromTheDamageOnWithAMessage) {
    struct CASE {
        const char* name;
        std::function<void(const fs::path& segment)> damage;
        std::size_t records_kept; // of the damaged segment's
    };
    // Records of 2000 bytes and a 16-byte header after an 8-byte segment header.
    const std::uintmax_t kRecord = 2016;
    const CASE cases[] = {
        {"a body byte changed",
         [&](const fs::path& segment) {
             std::fstream file(segment, std::ios::in | std::ios::out | std::ios::binary);
             // Offset 4156 is body byte 100 of the third record. It holds the filler 'c', so '#'
             // is a real change, and records 0 and 1 stay good.
             file.seekp(static_cast<std::streamoff>(8 + 2 * kRecord + 16 + 100));
             file.put('#');
         },
         2},
        {"a length made huge",
         [&](const fs::path& segment) {
             std::fstream file(segment, std::ios::in | std::ios::out | std::ios::binary);
             // Offset 2028 lies four bytes into the second record's header. Read as little-endian,
             // the new bytes are 2147483647, far beyond the end of the file.
             file.seekp(static_cast<std::streamoff>(8 + 1 * kRecord + 4));
             file.write("\xff\xff\xff\x7f", 4);
         },
         1},
        {"cut inside a record",
         [&](const fs::path& segment) { fs::resize_file(segment, 8 + 3 * kRecord + 500); }, 3},
        {"not a segment at all",
         [&](const fs::path& segment) { std::ofstream(segment, std::ios::binary) << "hello"; }, 0},
        {"empty", [&](const fs::path& segment) { fs::resize_file(segment, 0); }, 0},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TEMP_FOLDER folder;
        const fs::path q = folder.path / "q";
        std::size_t first_segment_records = 0;
        {
            // 64 KiB segments: 32 records each.
            DISK_QUEUE queue(q, 512 << 10, nullptr);
            // A segment takes 8 + 32 * 2016 = 64520 bytes, and a 33rd record would pass 65536. The
            // 80 records therefore make segments of 32, 32 and 16.
            for (int i = 0; i < 80; ++i)
                queue.Push(Body(i, 2000), 1);
        }
        const std::vector<fs::path> segments = Segments(q);
        ASSERT_GE(segments.size(), 3u);
        // Worked out before the damage, which may change the file's size.
        first_segment_records = (fs::file_size(segments[0]) - 8) / kRecord;
        c.damage(segments[0]);
        MESSAGES messages;
        DISK_QUEUE queue(q, 512 << 10, messages.file);
        const std::vector<std::string> left = Drain(queue);
        // Looked for after Drain, so it counts whether the damage is met on opening or on reading.
        EXPECT_NE(messages.Text().find(segments[0].filename().string() + " is damaged"),
                  std::string::npos)
            << messages.Text();
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.records_kept; ++i)
            expected.push_back(Body(static_cast<int>(i), 2000));
        // For the changed body byte, records 0 and 1 are expected, then 32 to 79.
        for (std::size_t i = first_segment_records; i < 80; ++i)
            expected.push_back(Body(static_cast<int>(i), 2000));
        EXPECT_EQ(left, expected);
    }
}

TEST(DiskQueue, ARecordDamagedAfterItWasLoadedIsNotSent) {
    TEMP_FOLDER folder;
    const fs::path q = folder.path / "q";
    MESSAGES messages;
    DISK_QUEUE queue(q, 1 << 20, messages.file);
    for (int i = 0; i < 3; ++i)
        queue.Push(Body(i, 2000), 5);
    {
        std::fstream file(Segments(q).front(), std::ios::in | std::ios::out | std::ios::binary);
        // Offset 2050 is body byte 10 of the second record, a 'b' until now. The queue stays open,
        // so the damage has to be noticed when Front reads the record.
        file.seekp(8 + 2016 + 16 + 10);
        file.put('#');
    }
    std::string body;
    std::uint32_t samples = 0;
    ASSERT_TRUE(queue.Front(body, samples));
    EXPECT_EQ(body, Body(0, 2000));
    queue.Pop();
    EXPECT_FALSE(queue.Front(body, samples)) << "the rest of the segment is skipped";
    // The damaged record and the good one behind it are both given up, at 5 samples each.
    EXPECT_EQ(queue.DroppedSamples(), 10u);
    EXPECT_NE(messages.Text().find("is damaged"), std::string::npos);
}

TEST(DiskQueue, ADamagedPositionSendsEverythingAgainAndOneFolderServesOneQueue) {
    TEMP_FOLDER folder;
    const fs::path q = folder.path / "q";
    {
        DISK_QUEUE queue(q, 1 << 20, nullptr);
        for (int i = 0; i < 3; ++i)
            queue.Push(Body(i), 1);
        std::string body;
        std::uint32_t samples = 0;
        ASSERT_TRUE(queue.Front(body, samples));
        queue.Pop();
        // The first queue is still open here, so a second one on its folder is refused.
        EXPECT_THROW(DISK_QUEUE(q, 1 << 20, nullptr), std::runtime_error);
    }
    // Written once the queue is closed. The position alone knows that record 0 was taken, and its
    // segment is still there, so all three records come again: a repeat rather than a loss.
    std::ofstream(q / "position", std::ios::binary) << "garbage, not a position";
    MESSAGES messages;
    DISK_QUEUE queue(q, 1 << 20, messages.file);
    EXPECT_EQ(Drain(queue), (std::vector{Body(0), Body(1), Body(2)}));
    EXPECT_NE(messages.Text().find("position file is damaged"), std::string::npos);
}

TEST(DiskQueue, AFolderThatCannotBeMadeIsAnError) {
    TEMP_FOLDER folder;
    // The temporary stream closes at the end of the statement, so a regular file stands where the
    // next line needs a directory.
    std::ofstream(folder.path / "file") << "x";
    EXPECT_THROW(DISK_QUEUE(folder.path / "file" / "q", 1 << 20, nullptr), std::runtime_error);
}

} // namespace
