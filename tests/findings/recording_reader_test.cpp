/*
 * Writes small recording folders, reads them back with ReadRecording and compares the points,
 * entries, notes and errors that come out. Two tests share WriteLiveFolder, with and without the
 * figure files, while the broken-file test builds a folder for each row of its table.
 * ReadRecording answers in two ways: false with an error text when log.csv is unusable, or true
 * with notes in the data about what was left out or skipped. Folder names are relative, so the
 * scratch directory is set up before the first write. Time stamps are parsed on their own, without
 * a folder.
 */
#include "findings/recording_reader.h"
#include "folder_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace findings_test;

// Two rows per sample time (a live recording's ticks), a process that appears in the
// second sample and one that is gone in the third, threads in their own block.
void WriteLiveFolder(const fs::path& folder, bool with_figures) {
    // Rows at second 0 have two cells for three titles, because "late" has not appeared yet. An
    // absent process or thread is written as "0", a present one with decimals, such as "2.50".
    WriteLog(
        folder, {u"[10]alpha", u"[-5]b\u00e4r [tid:x]", u"[30]late"},
        {{0, {"1.00", "2.00"}},
         {0, {"1.50", "2.50"}},
         {1, {"3.00", "0", "7.25"}},
         {1, {"3.00", "0", "7.25"}},
         {2, {"4.00", "0", "8.00"}}},
        {u"[pid:10]alpha[tid:100]main[priority:251]",
         u"[pid:-5]b\u00e4r [tid:x][tid:7]w[orker][priority:3]"},
        {{0, {"0.50", "2.50"}}, {0, {"0.50", "2.50"}}, {1, {"1.00", "0"}}, {2, {"2.00", "0"}}});
    // Stopping here leaves a folder with log.csv alone, which ReadRecording has to accept as an
    // older recording.
    if (!with_figures)
        return;
    WriteBytes(folder / "device.json", "{\"version\": 1, \"processors\": 2}\n");
    // These titles are UTF-8 bytes, while log.csv is UTF-16, yet both must name the same columns.
    // Absence is an empty cell here, not "0".
    WriteFigures(folder / "memory.csv", {"[10]alpha", "[-5]b\xc3\xa4r [tid:x]", "[30]late"},
                 {{0, {"1000", "5000"}},
                  {0, {"1000", "5000"}},
                  {1, {"2000", "", "9000"}},
                  {1, {"2000", "", "9000"}},
                  {2, {"3000", "", "9500"}}});
    WriteFigures(folder / "threads.csv", {"[10]alpha", "[-5]b\xc3\xa4r [tid:x]", "[30]late"},
                 {{0, {"1", "2"}},
                  {0, {"1", "2"}},
                  {1, {"1", "", "4"}},
                  {1, {"1", "", "4"}},
                  {2, {"2", "", "5"}}});
}

// Five process rows over seconds 0, 0, 1, 1, 2 must become three points, and the CPU, memory and
// thread count series must agree on them.
TEST(RecordingReader, OnePointPerSampleTimeWithEntriesFromTheirFirstRow) {
    SCRATCH_DIRECTORY scratch;
    WriteLiveFolder("rec", true);
    RECORDING_DATA data;
    std::string error;
    ASSERT_TRUE(ReadRecording(FolderPath("rec"), data, error)) << error;
    EXPECT_TRUE(data.notes.empty()) << data.notes.front();
    ASSERT_EQ(data.times_ms.size(), 3u);
    EXPECT_EQ(data.times_ms[1] - data.times_ms[0], 1000);
    EXPECT_EQ(data.labels[2], LogStamp(2));
    ASSERT_EQ(data.processes.size(), 3u);
    const RECORDED_ENTRY& alpha = data.processes[0];
    EXPECT_EQ(alpha.process, u"alpha");
    EXPECT_EQ(alpha.pid, 10u);
    // The later row of a sample time wins.
    EXPECT_EQ(alpha.cpu, (std::vector<float>{1.5f, 3.0f, 4.0f}));
    EXPECT_EQ(alpha.memory, (std::vector<std::uint32_t>{1000, 2000, 3000}));
    EXPECT_EQ(alpha.threads, (std::vector<std::uint32_t>{1, 1, 2}));
    const RECORDED_ENTRY& gone = data.processes[1];
    EXPECT_EQ(gone.process, u"b\u00e4r [tid:x]");
    // A negative pid wraps into the unsigned field: -5 is stored as 4294967291.
    EXPECT_EQ(gone.pid, static_cast<std::uint32_t>(-5));
    // A series ends with its entry's last presence: a crash loop's instances cost only
    // their lives.
    EXPECT_EQ(gone.memory, (std::vector<std::uint32_t>{5000}));
    EXPECT_EQ(gone.cpu, (std::vector<float>{2.5f}));
    EXPECT_EQ(gone.threads, (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(gone.PresentAt(0));
    EXPECT_FALSE(gone.PresentAt(1));
    // The memory series has one value, so asking for point 2 runs past its end and must give
    // kAbsent, not a read beyond the vector.
    EXPECT_EQ(gone.MemoryAt(2), RECORDED_ENTRY::kAbsent);
    const RECORDED_ENTRY& late = data.processes[2];
    // A series starts at first_point, so cpu[0] belongs to point 1 here: 7.25 at second 1, then
    // 8.00 at second 2.
    EXPECT_EQ(late.first_point, 1u);
    EXPECT_EQ(late.cpu, (std::vector<float>{7.25f, 8.0f}));
    EXPECT_EQ(late.memory, (std::vector<std::uint32_t>{9000, 9500}));
    ASSERT_EQ(data.threads.size(), 2u);
    EXPECT_EQ(data.threads[0].thread, u"main");
    EXPECT_EQ(data.threads[0].tid, 100u);
    // Threads keep a summary, not a series: per point the later row, only while present
    // (a "0" without a decimal point is an absent one's), and shares of one of the 2
    // processors: 1 %, 2 % and 4 %.
    EXPECT_EQ(data.processors, 2u);
    const CPU_SUMMARY& main = data.threads[0].cpu_summary;
    EXPECT_TRUE(data.threads[0].cpu.empty());
    // Second 0 has two rows but counts once: 0.50 + 1.00 + 2.00 is 3.5 over 3 samples. Counting
    // both rows would give 4 samples and 4.0.
    EXPECT_EQ(main.samples, 3u);
    EXPECT_DOUBLE_EQ(main.sum, 3.5);
    EXPECT_DOUBLE_EQ(main.peak, 2.0);
    EXPECT_EQ(main.AboveCore(0), 3u);
    // The limit itself is not counted. With shares of 1 %, 2 % and 4 %, two lie above 1, one above
    // 2 and none above 4.
    EXPECT_EQ(main.AboveCore(1), 2u);
    EXPECT_EQ(main.AboveCore(2), 1u);
    EXPECT_EQ(main.AboveCore(4), 0u);
    EXPECT_EQ(data.threads[1].cpu_summary.samples, 1u);
    EXPECT_DOUBLE_EQ(data.threads[1].cpu_summary.sum, 2.5);
    // A process name holding "[tid:" is cut at its first complete one.
    EXPECT_EQ(data.threads[1].process, u"b\u00e4r [tid:x]");
    EXPECT_EQ(data.threads[1].thread, u"w[orker]");
    EXPECT_EQ(data.threads[1].tid, 7u);
}

// Missing figure files do not fail the read: it returns true and adds a note for each, in the
// order device.json, memory.csv, threads.csv.
TEST(RecordingReader, OlderFolderWithoutFiguresLeavesThemOutWithANote) {
    SCRATCH_DIRECTORY scratch;
    WriteLiveFolder("old", false);
    RECORDING_DATA data;
    std::string error;
    ASSERT_TRUE(ReadRecording(FolderPath("old"), data, error)) << error;
    EXPECT_FALSE(data.has_memory);
    EXPECT_FALSE(data.has_thread_counts);
    // 0 stands for an unknown processor count.
    EXPECT_EQ(data.processors, 0u);
    ASSERT_EQ(data.notes.size(), 3u);
    EXPECT_NE(data.notes[0].find("device.json missing (an older recording): the processor count "
                                 "is unknown"),
              std::string::npos)
        << data.notes[0];
    EXPECT_NE(data.notes[1].find("memory.csv missing (an older recording): memory columns left "
                                 "out"),
              std::string::npos)
        << data.notes[1];
    EXPECT_NE(data.notes[2].find("threads.csv"), std::string::npos);
    for (const RECORDED_ENTRY& entry : data.processes) {
        EXPECT_TRUE(entry.memory.empty());
        EXPECT_TRUE(entry.threads.empty());
    }
    EXPECT_EQ(data.processes[0].cpu.size(), 3u);
}

TEST(RecordingReader, BrokenFilesGiveAReasonOrANote) {
    SCRATCH_DIRECTORY scratch;
    // One broken or partly broken folder. `device` comes last and has a default, so rows that are
    // not about device.json can leave it out.
    struct CASE {
        const char* name;
        std::string log; // UTF-16 text of log.csv; empty: none
        std::string memory_titles;
        bool read;
        // Text expected somewhere in the error or the notes.
        const char* says;
        std::string device = "{\"processors\": 1}"; // device.json
    };
    const std::string header = "TimeStamp\tMemory%\tCPU%\t[10]alpha\n";
    const std::string row = LogStamp(0) + "\t40\t1.00\t2.00\r\n";
    // Trouble with log.csv itself makes the read fail, while trouble in the other files costs a
    // note. In "unreadable rows" the blank line at the end is not counted, so "yesterday" is the
    // single bad row. A processor count of 0 is refused like broken JSON, but 5000 blanks get a
    // different note, about reading the file.
    const CASE cases[] = {
#ifdef _WIN32
        {"no log", "", "[10]alpha", false, "log.csv cannot be opened: "}, // the system's words
#else
        {"no log", "", "[10]alpha", false, "log.csv cannot be opened: No such file or directory"},
#endif
        {"no header", row, "[10]alpha", false, "does not start with its header"},
        {"header alone", header, "[10]alpha", false, "log.csv holds no row"},
        {"foreign memory columns", header + row, "[11]other", true,
         "memory.csv does not name the columns of log.csv: memory columns left out"},
        {"unreadable rows", header + "yesterday\t1\r\n" + row + "\r\n", "[10]alpha", true,
         "1 rows of log.csv without a readable time stamp"},
        {"no processor count", header + row, "[10]alpha", true,
         "device.json does not hold a processor count", "{\"processors\": 0}"},
        {"device.json not JSON", header + row, "[10]alpha", true,
         "device.json does not hold a processor count", "{\"processors\": 4"},
        {"device.json too large", header + row, "[10]alpha", true, "device.json cannot be read",
         std::string(5000, ' ')},
    };
    int n = 0;
    for (const CASE& c : cases) {
        const fs::path folder = "case" + std::to_string(n++);
        // WriteFigures does not create folders, and in the "no log" case nothing else would have
        // made this one.
        fs::create_directories(folder);
        if (!c.log.empty())
            WriteBytes(folder / "log.csv", Utf16Bytes(Wide(c.log)));
        WriteFigures(folder / "memory.csv", {c.memory_titles}, {{0, {"100"}}});
        WriteFigures(folder / "threads.csv", {"[10]alpha"}, {{0, {"1"}}});
        WriteBytes(folder / "device.json", c.device);
        RECORDING_DATA data;
        std::string error;
        EXPECT_EQ(ReadRecording(FolderPath(folder), data, error), c.read) << c.name;
        std::string said = error;
        // Joining with "|" keeps a match from spanning two notes, as no expected text contains
        // that character.
        for (const std::string& note : data.notes)
            said += "|" + note;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.name << ": " << said;
    }
}

TEST(RecordingReader, TimeStamps) {
    struct CASE {
        const char* text;
        bool valid;
        std::int64_t ms;
    };
    // Milliseconds count from 1970 with no time zone shift, and the leap day is accepted. The
    // refused texts have month 13, a blank for the hyphen, two digits of milliseconds, and a
    // letter in the last place.
    const CASE cases[] = {
        {"1970/01/01-00:00:00:000", true, 0},
        {"2011/03/01-09:05:07:042", true, 1298970307042},
        {"2024/02/29-23:59:59:999", true, 1709251199999},
        {"2011/13/01-09:05:07:042", false, 0},
        {"2011/03/01 09:05:07:042", false, 0},
        {"2011/03/01-09:05:07:04", false, 0},
        {"2011/03/01-09:05:07:04x", false, 0},
    };
    for (const CASE& c : cases) {
        std::int64_t ms = 0;
        EXPECT_EQ(ParseLogTimeStamp(c.text, ms), c.valid) << c.text;
        // The value is compared for valid stamps alone; what a refused text leaves in `ms` is not
        // laid down.
        if (c.valid) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

} // namespace
