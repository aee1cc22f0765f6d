/*
 * Tests how a HISTORY turns the ticks of a device into files on disk: Open makes a folder under
 * logs, LogSample adds a row per tick and extends the headers, and Close merges the files and
 * writes the report pages. The tests feed a device with Apply, Merge or direct updates and compare
 * the resulting files with expected text. A SCRATCH_DIRECTORY has to exist before Open, since
 * HISTORY is given no root path and its folder is expected below scratch.path. The
 * ScriptedRecording fixture holds this state for the tests that replay one shared script; the
 * others build their own.
 */
#include "recording/history.h"

#include "recording/history_data.h"
#include "recording_fixture.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cstdio>
#include <sstream>
#include <string>
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace {

using namespace recording_test;

const SYSTEMTIME kStart = Calendar(2011, 3, 1, 9, 5, 7, 42);
// Has to agree with kStart field by field, with two digits for month, day and time and three for
// the milliseconds: 42 ms becomes 042. A live recording takes its folder name from the start time
// given to Open.
const char* const kRecordingName = "[2011-03-01--09-05-07-042]";

fs::path FolderPath(const HISTORY& history) {
    return fs::path(Narrow(history.Folder()));
}

// The look-back data beside the logs, in builds that write it.
#ifdef VEXARO_HAVE_LOOKBACK
const std::vector<std::string> kLookbackFiles = {"lookback.vxl"};
#else
const std::vector<std::string> kLookbackFiles;
#endif

// Takes the expected pages by value, adds the thirteen fixed report files and the look-back data,
// and sorts the lot, because the result is compared element by element with the listing from
// FileNames.
std::vector<std::string> ReportFiles(std::vector<std::string> pages) {
    for (const char* name : {"device.json", "findings.json", "headerbg.png", "index.html",
                             "log.csv", "memory.csv", "pbg.png", "plot.js", "raphael.js",
                             "recording.js", "style.css", "threads.csv", "vexarologo.png"})
        pages.push_back(name);
    pages.insert(pages.end(), kLookbackFiles.begin(), kLookbackFiles.end());
    std::sort(pages.begin(), pages.end());
    return pages;
}

// Column order is order of first appearance: 20 and 10 come in the first tick, listed by
// descending id, and 30 joins two ticks later, so it stands last although its id is the highest.
// The header ends in a bare LF while the rows end in CRLF.
const std::u16string kProcessHeader = u"TimeStamp\tMemory%\tCPU%\t[20]beta\t[10]alpha\t[30]gamma\n";
const std::u16string kThreadHeader =
    u"TimeStamp\tMemory%\tCPU%\t[pid:20]beta[tid:200][priority:3]"
    u"\t[pid:10]alpha[tid:100]worker[priority:251]\t[pid:30]gamma[tid:300][priority:0]\n";
// Rows are not padded for columns that appear later: the first two have two process cells, and
// gamma's cell starts in the third. "0.00" means present without load, a bare "0" means absent, as
// for beta in the fourth row. The third field is the total, here the sum of the cells: 5.00 +
// 12.50 = 17.50.
const std::u16string kProcessRows = u"2011/03/01-09:05:07:042\t40\t0.00\t0.00\t0.00\r\n"
                                    u"2011/03/01-09:05:08:042\t41\t60.00\t50.00\t10.00\r\n"
                                    u"2011/03/01-09:05:09:042\t42\t45.00\t25.00\t20.00\t0.00\r\n"
                                    u"2011/03/01-09:05:10:042\t43\t17.50\t0\t5.00\t12.50\r\n";
// Same figures as the process rows, because each scripted process has a single thread that carries
// its whole load.
const std::u16string kThreadRows = u"2011/03/01-09:05:07:042\t40\t0.00\t0.00\t0.00\r\n"
                                   u"2011/03/01-09:05:08:042\t41\t60.00\t50.00\t10.00\r\n"
                                   u"2011/03/01-09:05:09:042\t42\t45.00\t25.00\t20.00\t0.00\r\n"
                                   u"2011/03/01-09:05:10:042\t43\t17.50\t0\t5.00\t12.50\r\n";

// Replays the scripted ticks into a fresh recording, checking the logs after each.
class ScriptedRecording : public ::testing::Test {
protected:
    // Open must come first and each Apply must precede its LogSample, which writes the state the
    // device has at that moment. The header and mark checks run after each tick, so a failure
    // names the tick that caused it and not just the end result.
    void Record(int ticks) {
        ASSERT_TRUE(history.Open(nullptr, kStart));
        const std::vector<TICK> script = ScriptedTicks();
        for (int i = 0; i < ticks; ++i) {
            Apply(*device, script[static_cast<std::size_t>(i)]);
            // Set between the first Apply and the first LogSample, so that the title of thread 100
            // already carries "worker" when the expected kThreadHeader is compared.
            if (i == 0)
                device->SetThreadName(100, u"worker");
            ASSERT_TRUE(history.LogSample(device.get(), &owner)) << "tick " << i;
            ExpectOneHeaderLine("log.csv", i);
            ExpectOneHeaderLine("logth.csv", i);
            ExpectNoMarkLeft(i);
        }
    }

    // A mark left set would hide a thread from the next tick's search for new ones.
    void ExpectNoMarkLeft(int tick) {
        for (int p = 0; p < device->GetProcessCount(false); ++p) {
            const PROCESS* process = device->GetProcess(p);
            EXPECT_EQ(process->history_mark, 0) << "tick " << tick;
            for (int t = 0; t < process->threads.GetCount(); ++t)
                EXPECT_EQ(process->threads.GetThread(t)->history_mark, 0) << "tick " << tick;
        }
    }

    // Holds while recording, when the rows are still in the companion file with the "~" suffix.
    // The first LF must be the last character, so there is one line and it is finished.
    void ExpectOneHeaderLine(const char* name, int tick) {
        const std::u16string text = ReadUtf16(FolderPath(history) / name);
        EXPECT_EQ(text.find(u'\n'), text.size() - 1) << name << " after tick " << tick;
        // rfind with position 0 is a prefix test. It also catches an empty file, which the check
        // above would let through: find gives npos, and size() - 1 wraps to the same value.
        EXPECT_EQ(text.rfind(u"TimeStamp", 0), 0u) << name << " after tick " << tick;
    }

    // Declaration order matters: members are destroyed in reverse, so the recorder goes before the
    // owner it points to and before the scratch folder that holds its files.
    SCRATCH_DIRECTORY scratch;
    TEST_OWNER owner;
    HISTORY history{&owner};
    DEVICE_PTR device = MakeDevice();
};

TEST_F(ScriptedRecording, LogIsExactAndReportComplete) {
    Record(4);
    const fs::path folder = FolderPath(history);
    EXPECT_EQ(Narrow(history.Folder()),
              (scratch.path / "logs" / kRecordingName).string() + Separator());
    // Until Close, titles and rows live apart: the ".csv" file holds the header and the "~"
    // companion holds the rows. That is how gamma's title can join the header in the third tick
    // while the rows already written stay as they are.
    EXPECT_EQ(ReadUtf16(folder / "log.csv"), kProcessHeader);
    EXPECT_EQ(ReadUtf16(folder / "logth.csv"), kThreadHeader);
    EXPECT_EQ(ReadUtf16(folder / "log.csv~"), kProcessRows);
    EXPECT_EQ(ReadUtf16(folder / "logth.csv~"), kThreadRows);

    STRING report_folder;
    ASSERT_TRUE(history.Close(device.get(), report_folder, &owner));
    EXPECT_EQ(Narrow(report_folder), Narrow(STRING(history.Folder())));
    // Close joins four files into one: process header and rows, an empty line, then thread header
    // and rows. Other tests find the border between the two blocks by searching for the CRLF pair
    // this leaves.
    EXPECT_EQ(ReadUtf16(folder / "log.csv"),
              kProcessHeader + kProcessRows + u"\r\n" + kThreadHeader + kThreadRows);
    // Only the report is left: no companions, no thread log, no queue files.
    EXPECT_EQ(FileNames(folder),
              ReportFiles({"pid10-tid100.html", "pid10.html", "pid20-tid200.html", "pid20.html",
                           "pid30-tid300.html", "pid30.html"}));
    EXPECT_FALSE(history.IsOpen());
    // Close also empties the entry lists, so pointers to entries must be used before it is called.
    EXPECT_EQ(history.Entries(0).GetCount(), 0);
}

#ifndef _WIN32
// Keeps a file from being deleted while it lives: the immutable flag where the file
// system has one (it binds root too), else a read-only folder (which binds all but root).
class UNDELETABLE {
public:
    // Tries the flag first and falls back to permissions if that fails. The outcome is left in
    // held, which is false just for root on a file system that refuses the flag; the caller has to
    // check it before relying on the file staying.
    explicit UNDELETABLE(const fs::path& file) : file(file) {
#ifdef __linux__
        immutable = SetImmutable(true);
#endif
        if (!immutable && geteuid() != 0)
            fs::permissions(file.parent_path(),
                            fs::perms::owner_write | fs::perms::group_write |
                                fs::perms::others_write,
                            fs::perm_options::remove);
        held = immutable || geteuid() != 0;
    }
    ~UNDELETABLE() {
#ifdef __linux__
        if (immutable)
            SetImmutable(false);
#endif
        // The error_code overload keeps a failure here from throwing out of a destructor. The
        // object is a local of the test body, so this runs before the fixture's members are
        // destroyed.
        std::error_code ignored;
        fs::permissions(file.parent_path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    bool held = false;

private:
#ifdef __linux__
    // Reads the current flags before writing them back, so the file's other attributes survive.
    // Opening read-only is enough for both calls and still works once the file is immutable, which
    // clearing the flag depends on. Returns false if any step fails; a failed open short-circuits
    // both ioctl calls.
    bool SetImmutable(bool on) const {
        const int fd = ::open(file.c_str(), O_RDONLY);
        int flags = 0;
        bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return set;
    }
#endif
    fs::path file;
    bool immutable = false;
};

// The merged rows that cannot be deleted stay behind, the user is told which, and the
// report is still made: its data are whole in log.csv.
TEST_F(ScriptedRecording, SpentFileThatCannotBeDeletedIsTold) {
    Record(4);
    const fs::path rows = FolderPath(history) / "log.csv~";
    // Placed after the ticks, since an immutable file would accept no further rows. From here on
    // the merged rows can still be read, but not removed.
    UNDELETABLE undeletable(rows);
    if (!undeletable.held)
        GTEST_SKIP() << "no way here to keep root from deleting a file";
    STRING report_folder;
    EXPECT_TRUE(history.Close(device.get(), report_folder, &owner));
    // Comparing the whole list proves that the failure is told once, with the full path, and that
    // nothing else went wrong on the way.
    EXPECT_EQ(owner.errors, std::vector<std::string>{"Failed to delete file " + rows.string()});
    EXPECT_TRUE(fs::exists(rows));
    EXPECT_TRUE(fs::exists(FolderPath(history) / "index.html"));
    EXPECT_EQ(ReadUtf16(FolderPath(history) / "log.csv"),
              kProcessHeader + kProcessRows + u"\r\n" + kThreadHeader + kThreadRows);
}
#endif

// Names that fill their 64-unit field reach the log's titles whole.
TEST(History, NamesFillingTheirFieldAreLoggedWhole) {
    SCRATCH_DIRECTORY scratch;
    TEST_OWNER owner;
    HISTORY history(&owner);
    DEVICE_PTR device = MakeDevice();
    // Names of this length leave no unit of the field for a terminator, so the title has to be
    // bounded by the field's size. One unit lost or one read too many would make the header
    // differ.
    const std::u16string process_name(NAME_UNITS, u'p');
    const std::u16string thread_name(NAME_UNITS, u't');
    ASSERT_TRUE(history.Open(nullptr, kStart));
    // The braces give the time, the memory load, the processes as id and name, and the threads as
    // process id, thread id, CPU time and priority, which is how 7, 70 and 5 end up in the titles
    // below.
    Apply(*device, {Stamp(0), 40, {{7, process_name}}, {{7, 70, 0, 5}}});
    device->SetThreadName(70, thread_name.c_str());
    ASSERT_TRUE(history.LogSample(device.get(), &owner));
    EXPECT_EQ(ReadUtf16(FolderPath(history) / "log.csv"),
              u"TimeStamp\tMemory%\tCPU%\t[7]" + process_name + u"\n");
    EXPECT_EQ(ReadUtf16(FolderPath(history) / "logth.csv"), u"TimeStamp\tMemory%\tCPU%\t[pid:7]" +
                                                                process_name + u"[tid:70]" +
                                                                thread_name + u"[priority:5]\n");
}

TEST_F(ScriptedRecording, QueuesHoldTheSeriesTheReportShows) {
    Record(4);
    // Entries(0) holds the processes in column order, so index 0 is beta and index 2 is gamma.
    // Both are read before Close, which empties the list.
    const auto* beta = static_cast<HISTORY_DATA*>(history.Entries(0).GetAt(0));
    const auto* gamma = static_cast<HISTORY_DATA*>(history.Entries(0).GetAt(2));
    EXPECT_EQ(beta->first_sample, 0);
    // Ticks count from 0, so gamma, which joins in the third tick, has its first sample at 2.
    EXPECT_EQ(gamma->first_sample, 2);
    STRING report_folder;
    ASSERT_TRUE(history.Close(device.get(), report_folder, &owner));
    const fs::path folder = FolderPath(history);
    const std::string index = ReadBytes(folder / "index.html");
    // The clock is stored compactly: the start in milliseconds since 1970, the number of samples,
    // then the steps as value*repeat. Four samples one second apart have three steps, hence
    // "1000*3".
    EXPECT_NE(ReadBytes(folder / "recording.js")
                  .find("var labels = vx_clock(1298970307042, 4, \"1000*3\");"),
              std::string::npos);
    EXPECT_NE(index.find("var mem = \"40,41,42,43\";"), std::string::npos);
    EXPECT_NE(index.find("var cpu = \"0.00,60.00,45.00,17.50\";"), std::string::npos);
    struct ROW {
        const char* page;
        const char* data;
    };
    // A series leaves out the tick in which its object first appears, because a load needs two
    // readings. The log shows 0.00, 50.00, 25.00 for beta but its data hold 50.00,25.00 with first
    // = 0; gamma has first = 2 and just 12.50, the value of the fourth tick.
    const ROW rows[] = {
        // beta is gone in the fourth tick: its series ends with its last presence.
        {"pid20.html", "plot.first = 0;\r\n                         plot.data = \"50.00,25.00\";"},
        {"pid10.html", "plot.data = \"10.00,20.00,5.00\";"},
        {"pid30.html", "plot.first = 2;\r\n                         plot.data = \"12.50\";"},
        {"pid20-tid200.html", "plot.data = \"50.00,25.00\";"},
        {"pid30-tid300.html", "plot.first = 2;\r\n                         plot.data = \"12.50\";"},
    };
    for (const ROW& row : rows)
        EXPECT_NE(ReadBytes(folder / row.page).find(row.data), std::string::npos) << row.page;
}

// Long enough for every series to hand its values to its queue at least once, at
// different ticks; a thread that pauses gets "0" in the log and 0 among its values.
TEST(History, LongRecordingKeepsEveryValueInOrder) {
    SCRATCH_DIRECTORY scratch;
    HISTORY history(nullptr);
    DEVICE_PTR device = MakeDevice();
    ASSERT_TRUE(history.Open(nullptr, kStart));
    constexpr int kTicks = 1300;
    std::uint64_t cpu_time[3] = {};
    // Built beside the input from the same steps, so the reports can be checked against values
    // that did not pass through the recorder.
    std::string expected[3]; // the data arrays of pid1, pid2 and pid3
    for (int t = 0; t < kTicks; ++t) {
        TICK tick{Stamp(t), 50, {}, {}};
        for (std::uint32_t pid = 1; pid <= 3; ++pid) {
            // Process 3 and its thread are left out of 100 ticks in the middle. Its series is
            // expected to keep its place in time with a zero for each missed tick, so the later
            // values do not move forward.
            if (pid == 3 && t >= 600 && t < 700) {
                expected[2] += ",0.00"; // absent
                continue;
            }
            // CPU time counts in units of 100 ns, so a second has 10,000,000 and one percent is
            // 100,000. The factor runs from 0 to 6: at t = 1 process 2 gets 250,000 more, which is
            // 2.50. Dividing the step by 1e5 below gives that percentage.
            const std::uint64_t step = static_cast<std::uint64_t>((t * pid) % 7) * 125'000;
            // CPU time is cumulative, so the step is added to the sum. The first tick adds
            // nothing, as it is merely the reading the next one is measured against.
            cpu_time[pid - 1] += t > 0 ? step : 0;
            tick.processes.push_back({pid, u"p"});
            tick.threads.push_back({pid, pid * 10, cpu_time[pid - 1], 1});
            if (t > 0) { // back at 700 with a step of 0: "0.00" whatever the interval
                std::string& data = expected[pid - 1];
                char text[32];
                std::snprintf(text, sizeof text, "%s%.2f", data.empty() ? "" : ",",
                              static_cast<double>(step) / 1e5);
                data += text;
            }
        }
        Apply(*device, tick);
        ASSERT_TRUE(history.LogSample(device.get(), nullptr)) << "tick " << t;
    }
    STRING report_folder;
    ASSERT_TRUE(history.Close(device.get(), report_folder, Reporter()));
    const fs::path folder = Narrow(report_folder);
    for (std::uint32_t pid = 1; pid <= 3; ++pid) {
        const std::string data = "plot.data = \"" + expected[pid - 1] + "\";";
        for (const std::string& page :
             {"pid" + std::to_string(pid) + ".html",
              "pid" + std::to_string(pid) + "-tid" + std::to_string(pid * 10) + ".html"})
            EXPECT_NE(ReadBytes(folder / page).find(data), std::string::npos) << page;
    }
    // Three processes with one thread each give six pages; the thirteen are the fixed files that
    // ReportFiles lists.
    EXPECT_EQ(FileNames(folder).size(), 6u + 13u + kLookbackFiles.size()) << "no queue file left";
}

TEST(History, RecordingNames) {
    struct ROW {
        const char16_t* capture_path; // null: live, named after the clock
        const char* folder;
    };
    // Text between two brackets names the folder, in either bracket order: "a]b/../../c[d.vxr"
    // yields b/../../c. Each slash, backslash, colon, wildcard, quote, angle bracket, pipe or
    // control character then becomes one underscore, giving "[b_.._.._c]", so the folder stays
    // directly below logs. Dots are kept: within the added brackets ".." is an ordinary name. The
    // fallback drops just the last extension, and ".vxr" counts as a name without one.
    const ROW rows[] = {
        {nullptr, kRecordingName},
        {u"data[run7].vxr", "[run7]"},
        {u"/media/card/x[old]/data[2011-11-30].vxr", "[2011-11-30]"},
        // Without text between brackets: the base name without its extension.
        {u"data.vxr", "[data]"},
        {u"/media/card/demo.vxr", "[demo]"},
        {u"archive.tar.vxr", "[archive.tar]"},
        {u"run[].vxr", "[run[]]"},
        {u".vxr", "[.vxr]"},
        {u"noext", "[noext]"},
        {u"/media/card/a\x1b:b.vxr", "[a__b]"},
        {u"a]b/../../c[d.vxr", "[b_.._.._c]"},
        {u"a]..\\..\\x[d.vxr", "[.._.._x]"},
        {u"a]/etc[d.vxr", "[_etc]"},
        {u"a]\x01\x1f[d.vxr", "[__]"},
        {u"a]..[d.vxr", "[..]"},
        {u"a]C:x*?\"<>|[d.vxr", "[C_x______]"},
    };
    for (const ROW& row : rows) {
        SCRATCH_DIRECTORY scratch;
        HISTORY history(nullptr);
        ASSERT_TRUE(history.Open(row.capture_path, kStart)) << row.folder;
        // The listing must hold this one entry, which also proves that a name with separators in
        // it made no second folder beside the expected one.
        EXPECT_EQ(FileNames(scratch.path / "logs"), std::vector<std::string>{row.folder});
        EXPECT_EQ(Narrow(history.Folder()),
                  (scratch.path / "logs" / row.folder).string() + Separator());
        EXPECT_TRUE(fs::is_directory(scratch.path / "logs" / row.folder)) << row.folder;
    }
}

// memory.csv and threads.csv: a column per process entry as in log.csv, its memory and its
// present threads per tick, empty while it is absent.
TEST(History, MemoryAndThreadCountsPerProcess) {
    SCRATCH_DIRECTORY scratch;
    HISTORY history(nullptr);
    DEVICE_PTR device = MakeDevice();
    ASSERT_TRUE(history.Open(nullptr, kStart));
    // Covers the cases a cell can have: process 2 leaves after the first tick, process 3 joins in
    // the third, process 1 goes from two threads to one and back. The name with a tab must not add
    // a column, and 4294967295 is the largest 32-bit value, which must not turn negative.
    const std::vector<TICK> ticks = {
        {Stamp(0),
         40,
         {{1, u"one", 1000}, {2, u"tw\u00f6", 2000}},
         {{1, 11, 0, 1}, {1, 12, 0, 1}, {2, 21, 0, 1}}},
        {Stamp(1), 40, {{1, u"one", 1500}}, {{1, 11, 0, 1}}},
        {Stamp(2),
         40,
         {{1, u"one", 1600}, {3, u"th\tree", 4294967295u}},
         {{1, 11, 0, 1}, {1, 12, 0, 1}, {3, 31, 0, 1}}},
    };
    for (const TICK& tick : ticks) {
        Apply(*device, tick);
        ASSERT_TRUE(history.LogSample(device.get(), nullptr));
    }
    const fs::path folder = FolderPath(history);
    STRING report_folder;
    ASSERT_TRUE(history.Close(device.get(), report_folder, Reporter()));
    // These two files are UTF-8 with CRLF after the header too, unlike the UTF-16 logs. An absent
    // process leaves an empty cell here where log.csv has "0", and a row ends at the last column
    // known in its tick.
    const std::string header = "TimeStamp\t[2]tw\xc3\xb6\t[1]one\t[3]th ree\r\n";
    EXPECT_EQ(ReadBytes(folder / "memory.csv"),
              header + "2011/03/01-09:05:07:042\t2000\t1000\r\n"
                       "2011/03/01-09:05:08:042\t\t1500\r\n"
                       "2011/03/01-09:05:09:042\t\t1600\t4294967295\r\n");
    EXPECT_EQ(ReadBytes(folder / "threads.csv"), header + "2011/03/01-09:05:07:042\t1\t2\r\n"
                                                          "2011/03/01-09:05:08:042\t\t1\r\n"
                                                          "2011/03/01-09:05:09:042\t\t2\t1\r\n");
    EXPECT_FALSE(fs::exists(folder / "memory.csv~"));
    EXPECT_FALSE(fs::exists(folder / "threads.csv~"));
}

// A process that restarts under a new id every tick: each tick adds its new titles to
// the headers on disk (which name every column so far after every tick), and the rows
// of memory.csv and threads.csv give a run of ended instances one cell, so that they
// do not grow with every instance ever seen.
TEST(History, EndedInstancesCostTheFigureRowsOneCell) {
    SCRATCH_DIRECTORY scratch;
    HISTORY history(nullptr);
    DEVICE_PTR device = MakeDevice();
    ASSERT_TRUE(history.Open(nullptr, kStart));
    const fs::path folder = FolderPath(history);
    constexpr int kTicks = 24;
    std::u16string log_titles;
    std::string figure_titles;
    std::vector<std::string> rows;
    std::vector<std::string> thread_rows;
    for (int t = 0; t < kTicks; ++t) {
        // A fresh id per tick makes a new entry each time although the name stays the same. Id
        // 9000 is higher than all of them, so "steady" is listed first and keeps the first column.
        const auto pid = static_cast<std::uint32_t>(100 + t);
        Merge(*device,
              {Stamp(t),
               40,
               {{9000, u"steady", static_cast<std::uint32_t>(1000 + t)}, {pid, u"crashy", 500}},
               {{9000, 11, 0, 1}, {pid, pid * 10, 0, 1}}});
        ASSERT_TRUE(history.LogSample(device.get(), nullptr));
        if (t == 0) {
            // The device lists its processes by descending id.
            log_titles = u"\t[9000]steady";
            figure_titles = "\t[9000]steady";
        }
        const std::string title = "\t[" + std::to_string(pid) + "]crashy";
        log_titles += std::u16string(title.begin(), title.end());
        figure_titles += title;
        EXPECT_EQ(ReadUtf16(folder / "log.csv"), u"TimeStamp\tMemory%\tCPU%" + log_titles + u"\n")
            << "tick " << t;
        EXPECT_EQ(ReadBytes(folder / "memory.csv"), "TimeStamp" + figure_titles + "\r\n")
            << "tick " << t;
        // In tick t, t instances have ended. Up to 15 they still take an empty cell each, so t = 5
        // gives five tabs; from 16 on the run shrinks to one cell with its length, so t = 20 gives
        // "\t*20". The live instance follows with its 500.
        const std::string ended =
            t >= 16 ? "\t*" + std::to_string(t) : std::string(static_cast<std::size_t>(t), '\t');
        rows.push_back("\t" + std::to_string(1000 + t) + ended + "\t500\n");
        thread_rows.push_back("\t1" + ended + "\t1\n");
    }
    STRING report_folder;
    ASSERT_TRUE(history.Close(device.get(), report_folder, Reporter()));
    for (const auto& [file, expected] :
         {std::pair{"memory.csv", rows}, {"threads.csv", thread_rows}}) {
        // The header line is read and dropped first. For the rows, getline removes the LF and
        // pop_back the CR; cutting at the first tab drops the time, and the LF added again matches
        // the way the expected rows were stored.
        std::istringstream text(ReadBytes(folder / file));
        std::string line;
        std::getline(text, line);
        for (int t = 0; t < kTicks; ++t) {
            ASSERT_TRUE(std::getline(text, line)) << file;
            line.pop_back(); // CR
            EXPECT_EQ(line.substr(line.find('\t')) + "\n", expected[static_cast<std::size_t>(t)])
                << file << ", tick " << t;
        }
    }
}

// Names come from the agent: no character of theirs may split a field or a row.
TEST(History, ControlCharactersInNamesAreSpacesInTheLog) {
    SCRATCH_DIRECTORY scratch;
    HISTORY history(nullptr);
    DEVICE_PTR device = MakeDevice();
    ASSERT_TRUE(history.Open(nullptr, kStart));
    // The names sit on the edges of the replaced ranges. U+009F is the last C1 control and becomes
    // a space, while U+00A0 next to it stays. The bidi embeddings U+202A to U+202E and isolates
    // U+2066 to U+2069 are tested at both ends, with U+2065 just below the second range kept. One
    // character gives one space, so lengths do not change.
    const std::u16string names[] = {u"tab\tname",
                                    u"cr\rlf\n",
                                    u"esc\x1b[31m",
                                    u"del\x7f",
                                    u"c1\x85\x9f",
                                    u"kept \x84\xa0\u00e9",
                                    u"bidi\u202a\u202ex\u2066\u2069\u200f\u2065"};
    TICK tick{Stamp(0), 40, {}, {}};
    for (std::uint32_t i = 0; i < std::size(names); ++i) {
        tick.processes.push_back({i + 1, names[i]});
        tick.threads.push_back({i + 1, i + 101, 0, 1});
    }
    Apply(*device, tick);
    device->SetThreadName(101, u"t\tt\r\n");
    ASSERT_TRUE(history.LogSample(device.get(), nullptr));
    const std::u16string log = ReadUtf16(FolderPath(history) / "log.csv");
    EXPECT_EQ(log.substr(0, log.find(u'\n')),
              u"TimeStamp\tMemory%\tCPU%\t[7]bidi  x  \u200f\u2065\t[6]kept  \u00a0\u00e9\t[5]c1  "
              u"\t[4]del \t[3]esc [31m"
              u"\t[2]cr lf \t[1]tab name");
    const std::u16string threads = ReadUtf16(FolderPath(history) / "logth.csv");
    EXPECT_NE(threads.find(u"\t[pid:1]tab name[tid:101]t t  [priority:1]\n"), std::u16string::npos);
    // The three fixed titles have two tabs between them and each of the seven threads adds one, so
    // nine in all. A tab surviving from any name would raise the count.
    EXPECT_EQ(std::count(threads.begin(), threads.end(), u'\t'), 3 + std::size(names) - 1);
}

TEST(History, OpenRefusals) {
    SCRATCH_DIRECTORY scratch;
    HISTORY history(nullptr);
    const std::u16string long_name = u"x[" + std::u16string(4096, u'a') + u"].vxr";
    EXPECT_FALSE(history.Open(long_name.c_str(), kStart));
    // This name is refused before anything is written, so not even the logs folder appears. For
    // the slightly shorter name below just the refusal is checked.
    EXPECT_FALSE(fs::exists(scratch.path / "logs"));

    const std::u16string too_deep = u"x[" + std::u16string(4090, u'a') + u"].vxr";
    EXPECT_FALSE(history.Open(too_deep.c_str(), kStart));

    // A refused Open leaves the recorder closed and usable: the same object opens normally now. A
    // second Open during a recording fails as well, but the running recording goes on.
    ASSERT_TRUE(history.Open(nullptr, kStart));
    EXPECT_FALSE(history.Open(u"other[b].vxr", kStart)) << "an open recorder is not reopened";
    EXPECT_TRUE(history.IsOpen());
}

TEST(History, LogsFolderThatIsAFileFailsOpen) {
    SCRATCH_DIRECTORY scratch;
    WriteBytes(scratch.path / "logs", "not a folder");
    HISTORY history(nullptr);
    EXPECT_FALSE(history.Open(nullptr, kStart));
    EXPECT_FALSE(history.IsOpen());
    DEVICE_PTR device = MakeDevice();
    // The device gets a valid tick, so the failure of LogSample comes from the recorder not being
    // open and not from a lack of data.
    Apply(*device, ScriptedTicks()[0]);
    EXPECT_FALSE(history.LogSample(device.get(), nullptr));
}

// A connection that never gave a sample recorded nothing: no folder is left.
TEST(History, CloseBeforeAnyTickLeavesNoFolder) {
    SCRATCH_DIRECTORY scratch;
    TEST_OWNER owner;
    HISTORY history(&owner);
    ASSERT_TRUE(history.Open(nullptr, kStart));
    const fs::path folder = FolderPath(history);
    DEVICE_PTR device = MakeDevice();
    STRING report_folder;
    EXPECT_FALSE(history.Close(device.get(), report_folder, &owner));
    EXPECT_EQ(report_folder.GetLength(), 0);
    EXPECT_FALSE(fs::exists(folder));
    // The recording's own folder goes, its parent stays. The relative path works because the
    // scratch folder is the working directory.
    EXPECT_TRUE(fs::exists("logs"));
}

// While recording, every log holds its header line, so that a recording cut short can
// be finished from its files alone.
TEST_F(ScriptedRecording, FigureFilesHoldTheirHeaderWhileRecording) {
    // Three ticks are the fewest that bring in gamma, so the header has to have grown after the
    // rows began.
    Record(3);
    const fs::path folder = FolderPath(history);
    EXPECT_EQ(ReadBytes(folder / "memory.csv"), "TimeStamp\t[20]beta\t[10]alpha\t[30]gamma\r\n");
    EXPECT_EQ(ReadBytes(folder / "threads.csv"), ReadBytes(folder / "memory.csv"));
}

TEST(History, TicksWithoutSampleOrDevice) {
    SCRATCH_DIRECTORY scratch;
    HISTORY history(nullptr);
    DEVICE_PTR device = MakeDevice();
    EXPECT_FALSE(history.LogSample(device.get(), nullptr)) << "closed recorder";
    ASSERT_TRUE(history.Open(nullptr, kStart));
    EXPECT_FALSE(history.LogSample(device.get(), nullptr)) << "no memory sample yet";
    EXPECT_EQ(history.SampleCount(), 0);
    // A null device fails the call like a missing memory sample does, but it still counts as a
    // tick: the sample count goes from 0 to 1.
    EXPECT_FALSE(history.LogSample(nullptr, nullptr));
    EXPECT_EQ(history.SampleCount(), 1);
    EXPECT_EQ(ReadUtf16(FolderPath(history) / "log.csv"), u"TimeStamp\tMemory%\tCPU%\n");
}

// Each fault must end in a false Close and no index page, never in a report that looks whole.
TEST(History, LostBytesMeanNoReport) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full, and removes a folder whose files are open";
#endif
    // The faults are lambdas without captures, so they convert to plain function pointers and need
    // the folder and the recorder passed in. Each runs after one good tick and swaps a file by its
    // path. /dev/full can be opened but refuses writes for lack of space, while a folder in the
    // file's place makes the open itself fail.
    struct ROW {
        const char* name;
        void (*fault)(const fs::path& folder, HISTORY& history);
    };
    const ROW rows[] = {
        {"recording folder removed",
         [](const fs::path& folder, HISTORY&) { fs::remove_all(folder); }},
        {"process rows hit a full disk",
         [](const fs::path& folder, HISTORY&) {
             fs::remove(folder / "log.csv~");
             fs::create_symlink("/dev/full", folder / "log.csv~");
         }},
        {"thread rows cannot be opened (after the process pass made its entries)",
         [](const fs::path& folder, HISTORY&) {
             fs::remove(folder / "logth.csv~");
             fs::create_directory(folder / "logth.csv~");
         }},
        {"thread header hits a full disk",
         [](const fs::path& folder, HISTORY&) {
             fs::remove(folder / "logth.csv");
             fs::create_symlink("/dev/full", folder / "logth.csv");
         }},
        {"a value queue hits a full disk",
         [](const fs::path&, HISTORY& history) {
             const auto* entry = static_cast<HISTORY_DATA*>(history.Entries(0).GetAt(0));
             const fs::path file = Narrow(entry->values.file_name);
             fs::remove(file);
             fs::create_symlink("/dev/full", file);
         }},
    };
    // Queue text goes to its file at once, where the full disk can take it.
    HELD_BUDGET budget(0);
    for (const ROW& row : rows) {
        SCRATCH_DIRECTORY scratch;
        TEST_OWNER owner;
        HISTORY history(&owner);
        DEVICE_PTR device = MakeDevice();
        ASSERT_TRUE(history.Open(nullptr, kStart));
        const fs::path folder = FolderPath(history);
        const std::vector<TICK> script = ScriptedTicks();
        Apply(*device, script[0]);
        ASSERT_TRUE(history.LogSample(device.get(), &owner)) << row.name;
        row.fault(folder, history);
        Apply(*device, script[1]);
        // The result is left unchecked, since a loss may show here or not until the files are
        // merged. What counts is that Close still knows about it.
        history.LogSample(device.get(), &owner);
        STRING report_folder;
        EXPECT_FALSE(history.Close(device.get(), report_folder, &owner)) << row.name;
        EXPECT_FALSE(fs::exists(folder / "index.html")) << row.name;
        EXPECT_FALSE(history.IsOpen()) << row.name;
    }
}

TEST(History, DestructorDiscardsTheRecording) {
    SCRATCH_DIRECTORY scratch;
    fs::path folder;
    {
        // The inner scope ends the recorder without Close before the files are listed. What stays
        // are the headers and rows of the four logs, unmerged; the value queues are gone and no
        // page is written.
        HISTORY history(nullptr);
        DEVICE_PTR device = MakeDevice();
        ASSERT_TRUE(history.Open(nullptr, kStart));
        folder = FolderPath(history);
        for (const TICK& tick : ScriptedTicks()) {
            Apply(*device, tick);
            history.LogSample(device.get(), nullptr);
        }
    }
    std::vector<std::string> kept = {"log.csv",    "log.csv~",    "logth.csv",   "logth.csv~",
                                     "memory.csv", "memory.csv~", "threads.csv", "threads.csv~"};
    kept.insert(kept.end(), kLookbackFiles.begin(), kLookbackFiles.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(FileNames(folder), kept);
}

// 1,500 processes with one thread each under a descriptor limit of 128.
TEST(History, ThousandsOfEntriesWithinASmallDescriptorLimit) {
#ifdef _WIN32
    GTEST_SKIP() << "no descriptor limit to lower on Windows";
#endif
    SCRATCH_DIRECTORY scratch;
    // With 3,000 entries and 128 descriptors, a recorder that kept one queue file open per entry
    // would run out in the first tick.
    DESCRIPTOR_LIMIT limit(128);
    ASSERT_TRUE(limit.ok);
    HISTORY history(nullptr);
    DEVICE_PTR device = MakeDevice();
    ASSERT_TRUE(history.Open(nullptr, kStart));
    for (int t = 0; t < 5; ++t) {
        TICK tick{Stamp(t), 50, {}, {}};
        for (std::uint32_t pid = 1; pid <= 1500; ++pid) {
            tick.processes.push_back({pid, u"p"});
            // 100,000 units of 100 ns per second are one percent. Five ticks give four intervals,
            // hence four times 1.00 on the page checked below.
            tick.threads.push_back({pid, pid + 100000, static_cast<std::uint64_t>(t) * 100'000, 1});
        }
        Apply(*device, tick);
        ASSERT_TRUE(history.LogSample(device.get(), nullptr)) << "tick " << t;
    }
    EXPECT_EQ(history.Entries(0).GetCount() + history.Entries(1).GetCount(), 3000);
    STRING report_folder;
    ASSERT_TRUE(history.Close(device.get(), report_folder, Reporter()));
    const fs::path folder = Narrow(report_folder);
    const std::string page = ReadBytes(folder / "pid1500-tid101500.html");
    EXPECT_NE(page.find("plot.data = \"1.00,1.00,1.00,1.00\";"), std::string::npos);
    EXPECT_EQ(FileNames(folder).size(), 3000u + 13u + kLookbackFiles.size());
}

} // namespace

namespace {

using namespace recording_test;

// Live, a sample comes in several records between the recorder's ticks. An object that
// misses whole samples and comes back keeps its one column and gets its values again,
// whether it returns at the start of a sample or in its later records; an object absent
// only until its sample's later records arrive is not lost either.
TEST(History, ObjectsThatComeBackKeepTheirColumnAcrossTicksOfOneSample) {
    SCRATCH_DIRECTORY scratch;
    TEST_OWNER owner;
    HISTORY history(&owner);
    DEVICE_PTR device = MakeDevice();
    ASSERT_TRUE(history.Open(nullptr, kStart));
    const fs::path folder = FolderPath(history);
    // Samples 2 and 3 lack process 20 and its thread; thread 300 comes in each sample's
    // second record, after the first tick.
    for (int s = 0; s < 7; ++s) {
        const auto busy = static_cast<std::uint64_t>(s) * 2'500'000u; // 25 %
        const bool blinks = s == 2 || s == 3;
        // A memory sample starts a new sample on the device; the process and thread updates that
        // follow belong to it. The recorder ticks twice within each, once before and once after
        // thread 300 arrives.
        device->AddMemorySample(MakeMemorySample(Stamp(s), 40));
        for (const std::uint32_t pid : {10u, 20u, 30u})
            if (pid != 20 || !blinks)
                device->processes.UpdateProcess(MakeProcessEntry(pid, 4096, u"p"), device->GetNow(),
                                                &device->clock);
        device->processes.UpdateThread(MakeThreadEntry(100, 10, busy, 1), device->GetNow());
        if (!blinks)
            device->processes.UpdateThread(MakeThreadEntry(200, 20, busy, 1), device->GetNow());
        ASSERT_TRUE(history.LogSample(device.get(), &owner)) << "sample " << s << " first tick";
        device->processes.UpdateThread(MakeThreadEntry(300, 30, busy, 1), device->GetNow());
        ASSERT_TRUE(history.LogSample(device.get(), &owner)) << "sample " << s << " second tick";
    }
    STRING report;
    ASSERT_TRUE(history.Close(device.get(), report, &owner));
    const std::u16string log = ReadUtf16(folder / "log.csv");
    const std::size_t gap = log.find(u"\r\n\r\n");
    ASSERT_NE(gap, std::u16string::npos);
    // The cells of each row, without time, memory and CPU.
    const auto rows = [](std::u16string_view block) {
        std::vector<std::vector<std::u16string>> table;
        for (std::size_t at = block.find(u'\n') + 1; at < block.size();) {
            const std::size_t end = block.find(u"\r\n", at);
            std::vector<std::u16string> cells;
            std::u16string_view line = block.substr(at, end - at);
            // The condition is <= so that a tab at the end of a line still yields an empty last
            // cell. After the last field, min puts tab at the line's end, and from moves one past
            // it and stops the loop.
            for (std::size_t field = 0, from = 0; from <= line.size(); ++field) {
                const std::size_t tab = std::min(line.find(u'\t', from), line.size());
                if (field >= 3)
                    cells.emplace_back(line.substr(from, tab - from));
                from = tab + 1;
            }
            table.push_back(cells);
            at = end + 2;
        }
        return table;
    };
    const auto processes = rows(std::u16string_view(log).substr(0, gap + 2));
    const auto threads = rows(std::u16string_view(log).substr(gap + 4));
    // Seven samples with two ticks each give 14 rows, so row r belongs to sample r / 2, with the
    // first tick in even rows.
    ASSERT_EQ(processes.size(), 14u);
    ASSERT_EQ(threads.size(), 14u);
    for (std::size_t r = 0; r < 14; ++r) {
        const int sample = static_cast<int>(r / 2);
        const bool blinks = sample == 2 || sample == 3;
        ASSERT_EQ(processes[r].size(), 3u) << "row " << r;
        // Row 0 is written before thread 300 has been seen, so it has two cells. The counts also
        // prove that a returning object reuses its column: a second one would make later rows
        // longer.
        ASSERT_EQ(threads[r].size(), r == 0 ? 2u : 3u) << "row " << r;
        EXPECT_EQ(processes[r][1] == u"0", blinks) << "process 20, row " << r;
        // Columns in the device's order (descending ids): 200, 100, then 300.
        EXPECT_EQ(threads[r][0] == u"0", blinks) << "thread 200, row " << r;
        EXPECT_NE(threads[r][1], u"0") << "thread 100, row " << r;
        if (r > 0) {
            // Each sample's second record brings it.
            EXPECT_EQ(threads[r][2] == u"0", r % 2 == 0) << "thread 300, row " << r;
        }
    }
}

} // namespace

namespace {

// A device past the recording's room: the first processes keep their columns, the later
// ones and their threads are left out, and the recording says so.
TEST(History, ObjectsPastTheRoomAreLeftOut) {
    SCRATCH_DIRECTORY scratch;
    TEST_OWNER owner;
    HISTORY history(&owner);
    DEVICE_PTR device = MakeDevice();
    ASSERT_TRUE(history.Open(nullptr, kStart));
    const fs::path folder = FolderPath(history);
    // A hundred more than the recorder takes, each with one thread of its own, so the limit on
    // processes decides how many thread columns there are as well.
    constexpr std::uint32_t kProcesses = HISTORY::kMostProcessEntries + 100;
    for (int s = 0; s < 2; ++s) {
        device->AddMemorySample(MakeMemorySample(Stamp(s), 40));
        for (std::uint32_t pid = 1; pid <= kProcesses; ++pid) {
            device->processes.UpdateProcess(MakeProcessEntry(pid, 4096, u"p"), device->GetNow(),
                                            &device->clock);
            device->processes.UpdateThread(MakeThreadEntry(pid * 2, pid, 0, 1), device->GetNow());
        }
        ASSERT_TRUE(history.LogSample(device.get(), &owner));
        // Checked after both ticks: the flag has to stay set, not just show in the tick that first
        // ran out of room.
        EXPECT_TRUE(history.HasLeftOutObjects());
    }
    STRING ignored;
    history.Close(device.get(), ignored, nullptr);
    const std::u16string log = ReadUtf16(folder / "log.csv");
    const std::size_t gap = log.find(u"\r\n\r\n");
    ASSERT_NE(gap, std::u16string::npos);
    // Each column's title holds one "[" in the processes' block, three in the threads'.
    const auto columns = [](std::u16string_view block, std::ptrdiff_t per_title) {
        const std::u16string_view header = block.substr(0, block.find(u'\n'));
        return std::count(header.begin(), header.end(), u'[') / per_title;
    };
    EXPECT_EQ(columns(std::u16string_view(log).substr(0, gap), 1),
              std::ptrdiff_t{HISTORY::kMostProcessEntries});
    EXPECT_EQ(columns(std::u16string_view(log).substr(gap + 4), 3),
              std::ptrdiff_t{HISTORY::kMostProcessEntries})
        << "the threads of the processes left out are left out too";
}

} // namespace
