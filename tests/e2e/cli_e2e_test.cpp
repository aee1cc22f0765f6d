// vexaro-cli against tarvik-sim, both the real programs, each test in its own folder.
#include "../controller/temp_folder.h"
#include "agent/records.h"
#include "child_process.h"
#include "exit_case.h"
#include "simulated_agent.h"
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

// The paths come from macros set outside this code. The children run in a test's own folder, and
// OnTerminal calls execv after chdir, so a relative path would be looked up there and not where
// the tests were started.
const std::string kCli = VEXARO_CLI;
const std::string kSim = TARVIK_SIM;
const std::string kTarvik = TARVIK;

// The CLI prints the path of its result last, and the tests pick it up here. Trailing newlines are
// skipped first: for "a\nb\n\n" the end is index 2, the newline before it is index 1, and the
// result is "b". Text without an inner newline is returned from its start; empty text or newlines
// alone give "".
std::string LastLine(const std::string& text) {
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    const std::size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Report files beside log.csv, and no scratch or partial log left behind.
void ExpectCompleteRecording(const fs::path& index) {
    // A failed ASSERT leaves only this helper, not the test that called it. It also catches the
    // empty path that LastLine gives for empty output, before directory_iterator would throw on a
    // folder that is not there.
    ASSERT_TRUE(fs::exists(index)) << index;
    const fs::path folder = index.parent_path();
    for (const char* name : {"log.csv", "recording.js", "style.css", "plot.js", "raphael.js",
                             "headerbg.png", "pbg.png", "vexarologo.png"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    int process_pages = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name, "logth.csv");
        // Files still being written carry a "~", such as the log.csv~ that RecordingWithRows
        // reads, so one left here means that the recording was not finished.
        EXPECT_EQ(name.find('~'), std::string::npos) << name;
        EXPECT_NE(entry.path().extension(), ".txt") << name;
        // rfind with position 0 can match only at the start, so this asks whether the name begins
        // with "pid" without searching the rest of it.
        process_pages += name.rfind("pid", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(process_pages, 0);
    const std::string log = Utf16ToNarrow(ReadBytes(folder / "log.csv"));
    EXPECT_EQ(log.rfind("TimeStamp\tMemory%\tCPU%\t[", 0), 0u) << log.substr(0, 80);
    // The log holds two tables: the one checked above starts the file, and after an empty line a
    // second header follows whose columns begin with "[pid:".
    EXPECT_NE(log.find("\r\n\r\nTimeStamp\tMemory%\tCPU%\t[pid:"), std::string::npos);
}

TEST(CliEndToEnd, RecordFiveSamplesWritesTheLogsAndTheReport) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    CHILD_PROCESS cli(kCli,
                      {"record", "--address", "localhost", "--port", agent.port, "--samples", "5"},
                      folder.path, "cli");
    ASSERT_EQ(cli.Wait(milliseconds(60000)), 0) << cli.Errors();
    EXPECT_NE(cli.Errors().find("5 samples recorded"), std::string::npos) << cli.Errors();
    // Standard error is a file here. A carriage return or an escape would mean that the progress
    // line meant for a terminal was written into it.
    EXPECT_EQ(cli.Errors().find_first_of("\r\x1b"), std::string::npos)
        << "a progress line off a terminal: " << cli.Errors();
    const fs::path index = LastLine(cli.Output());
    EXPECT_EQ(index.filename(), "index.html");
    // The printed path is absolute with symbolic links resolved, so the temporary folder must be
    // made canonical before the two can be compared. The recording has its own folder directly
    // under logs.
    EXPECT_EQ(index.parent_path().parent_path(), fs::canonical(folder.path) / "logs");
    ExpectCompleteRecording(index);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro of its own, Clang is asked through __has_feature. That
// question needs a separate #if inside the #elif, since a preprocessor without __has_feature could
// not parse the call even behind a defined() test.
#define VEXARO_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXARO_UNDER_ASAN 1
#endif
#endif

// An agent whose 10,000 processes all end and are replaced every second: the connection
// outlasts the 65,536 processes it can hold at once (ended ones are forgotten), and the
// recording stops giving new ones columns and pages at its bound, and says so.
TEST(CliEndToEnd, RecordOfAFloodingAgentStaysWithinItsBounds) {
#ifdef VEXARO_UNDER_ASAN
    // 90,000 processes and a report of 32,768 pages take minutes under the sanitizers; the
    // bounds themselves are checked there by the device's and the recorder's unit tests.
    GTEST_SKIP() << "too heavy under the sanitizers: run by the normal build";
#endif
    TEMP_FOLDER folder;
    // One thread for each process keeps the thread count far from its bound of 65,536, so the
    // bound of 16,384 processes is the one that is met: the first 10,000 fit, and the next 10,000
    // would make 20,000.
    SIMULATED_AGENT agent(
        folder.path, {"--processes", "10000", "--threads-per-process", "1", "--churn", "10000"});
    CHILD_PROCESS cli(kCli, {"record", "--port", agent.port, "--samples", "9"}, folder.path, "cli");
    ASSERT_EQ(cli.Wait(milliseconds(120000)), 0) << cli.Errors();
    EXPECT_NE(cli.Errors().find("9 samples recorded"), std::string::npos) << cli.Errors();
    EXPECT_NE(cli.Errors().find("vexaro-cli: The recording holds at most 16384 processes and "
                                "65536 threads; those that came later are left out of it\n"),
              std::string::npos)
        << cli.Errors();
    const fs::path index = LastLine(cli.Output());
    std::size_t pages = 0;
    for (const auto& file : fs::directory_iterator(index.parent_path()))
        pages += file.path().filename().string().rfind("pid", 0) == 0;
    // 16,384 process pages and, with one thread each, as many thread pages: 32,768 files whose
    // names begin with "pid".
    EXPECT_EQ(pages, 2 * std::size_t{16384}) << "a page for each process and thread recorded";
}

// The recording folder once some rows are in its row file (waited for, not slept for).
fs::path RecordingWithRows(const fs::path& folder, const CHILD_PROCESS& cli, int rows) {
    // Looks every 50 ms for up to 30 s. On a timeout it records a failure and returns an empty
    // path; the calling test goes on, so a caller that uses the path must check it first.
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(30000);
    while (std::chrono::steady_clock::now() < deadline) {
        // Until the CLI has made the logs folder, the error_code form gives an empty range where
        // the plain constructor would throw.
        std::error_code absent;
        for (const auto& entry : fs::directory_iterator(folder / "logs", absent)) {
            const std::string log = Utf16ToNarrow(ReadBytes(entry.path() / "log.csv~"));
            // Only line ends are counted, so a row that is half written at this moment does not
            // count yet.
            if (std::count(log.begin(), log.end(), '\n') >= rows)
                return entry.path();
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    ADD_FAILURE() << "no recording with " << rows << " rows: " << cli.Errors();
    return {};
}

TEST(CliEndToEnd, AgentKilledMidRecordingStillGivesAReport) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    CHILD_PROCESS cli(kCli, {"record", "--port", agent.port, "--duration", "60"}, folder.path,
                      "cli");
    // The agent may be killed only after some rows exist, as a report needs samples to show. The
    // returned path is not used: a timeout has already been recorded as a failure.
    RecordingWithRows(folder.path, cli, 3);
    agent.process.Kill(SIGKILL);
    // The recording was asked to last 60 s but must end within 30 s, so it has to notice the lost
    // agent by itself. Status 3 means that the data ended early, yet the report is still complete.
    EXPECT_EQ(cli.Wait(milliseconds(30000)), 3) << cli.Errors();
    ExpectCompleteRecording(LastLine(cli.Output()));
}

// Ended by a signal, a recording is finished as when its limit is reached; killed, it is
// finished afterwards by `finish`.
TEST(CliEndToEnd, RecordingsEndedBySignalsOrKilledAreFinished) {
    // The first three signals can be caught, so the CLI can finish its own recording. SIGKILL
    // cannot, and what it leaves on disk is the input for the finish command further down.
    const struct {
        int signal;
        const char* name;
    } cases[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGKILL, "SIGKILL"}};
    for (const auto& c : cases) {
        TEMP_FOLDER folder;
        SIMULATED_AGENT agent(folder.path);
        CHILD_PROCESS cli(kCli, {"record", "--port", agent.port}, folder.path, "cli");
        const fs::path recording = RecordingWithRows(folder.path, cli, 3);
        ASSERT_FALSE(recording.empty()) << c.name;
        cli.Kill(c.signal);
        if (c.signal != SIGKILL) {
            // Status 0, and not 128 plus the signal, shows that the CLI handled the signal and
            // left by its normal exit.
            EXPECT_EQ(cli.Wait(milliseconds(30000)), 0) << c.name << ": " << cli.Errors();
            ExpectCompleteRecording(LastLine(cli.Output()));
            continue;
        }
        EXPECT_EQ(cli.Wait(milliseconds(30000)), 128 + SIGKILL);
        CHILD_PROCESS finish(kCli, {"finish", recording.string()}, folder.path, "finish");
        ASSERT_EQ(finish.Wait(milliseconds(60000)), 0) << finish.Errors();
        const fs::path index = LastLine(finish.Output());
        EXPECT_EQ(index, recording / "index.html");
        ExpectCompleteRecording(index);
        const std::string memory = ReadBytes(recording / "memory.csv");
        EXPECT_EQ(memory.rfind("TimeStamp\t[", 0), 0u) << memory.substr(0, 80);
        EXPECT_GE(std::count(memory.begin(), memory.end(), '\n'), 4) << "header and rows";
        EXPECT_TRUE(fs::exists(recording / "findings.json"));
        // Finishing twice must do no harm: the second run succeeds and only says that there was
        // nothing left to do.
        CHILD_PROCESS again(kCli, {"finish", recording.string()}, folder.path, "again");
        EXPECT_EQ(again.Wait(milliseconds(30000)), 0) << again.Errors();
        EXPECT_NE(again.Errors().find("already finished"), std::string::npos) << again.Errors();
    }
}

TEST(CliEndToEnd, ReplayOfASimulatedCapture) {
    TEMP_FOLDER folder;
    CHILD_PROCESS writer(kSim, {"--write-capture", "run[e2e].vxr", "--steps", "6"}, folder.path,
                         "sim");
    ASSERT_EQ(writer.Wait(milliseconds(30000)), 0) << writer.Errors();
    CHILD_PROCESS cli(kCli, {"replay", "run[e2e].vxr"}, folder.path, "cli");
    ASSERT_EQ(cli.Wait(milliseconds(60000)), 0) << cli.Errors();
    const fs::path index = LastLine(cli.Output());
    // The bracketed part of the capture's name becomes the name of the recording folder:
    // run[e2e].vxr is replayed into logs/[e2e].
    EXPECT_EQ(index.parent_path().filename(), "[e2e]");
    ExpectCompleteRecording(index);
}

// A capture damaged in its middle or cut off at its end still gives the report of the
// steps before, says where the file is damaged and ends as an agent that ended early.
TEST(CliEndToEnd, ReplayOfADamagedCaptureSaysWhereAndEndsEarly) {
    TEMP_FOLDER folder;
    CHILD_PROCESS writer(kSim, {"--write-capture", "whole.vxr", "--steps", "120"}, folder.path,
                         "sim");
    ASSERT_EQ(writer.Wait(milliseconds(30000)), 0) << writer.Errors();
    const std::string whole = ReadBytes(folder.path / "whole.vxr");
    // Block 0 is skipped, 1 and 2 are the head, then three blocks a step.
    std::vector<std::size_t> starts;
    // Walks the capture block by block to learn where each one starts. A block is a four-byte
    // length, lowest byte first, followed by that many bytes: the bytes 05 00 00 00 at offset 0
    // put the next block at 9. The loop condition keeps the length read inside the file.
    for (std::size_t at = 0; at + 4 <= whole.size();) {
        starts.push_back(at);
        std::uint32_t length = 0;
        // Goes from the highest byte down so that each shift makes room for the next lower one.
        // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended over the
        // bits already gathered.
        for (int i = 3; i >= 0; --i)
            length = length << 8 | static_cast<unsigned char>(whole[at + i]);
        at += 4 + length;
    }
    // 363 blocks confirm the layout that the index arithmetic below relies on. If the format gains
    // a block, this fails first.
    ASSERT_EQ(starts.size(), 3 + 3 * 120u);
    // Block 3 + 27 = 30 opens the tenth step, so exactly nine whole steps come before it, the
    // number that the message must give.
    const std::size_t tenth_step = starts[3 + 3 * 9];
    std::string bad_length = whole;
    // Read lowest byte first this is 0x7ffffff0, or 2147483632: far beyond the end of the file but
    // still positive as a signed number. The file's size stays the same, so only the length is
    // wrong.
    bad_length.replace(tenth_step, 4, "\xf0\xff\xff\x7f");
    struct CASE {
        const char* name;
        std::string bytes;
        std::string says;
    };
    // The bytes left are counted from behind the four-byte length, hence the - 4. In the second
    // case three more bytes are gone, hence - 7, and the damaged block belongs to step 120, so 119
    // steps remain.
    const CASE cases[] = {
        {"bad length in the middle", bad_length,
         "vexaro-cli: The capture file is cut off or damaged at byte " +
             std::to_string(tenth_step) +
             ": the block there counts 2147483632 bytes, but the file "
             "ends " +
             std::to_string(whole.size() - tenth_step - 4) +
             " bytes later. Steps "
             "replayed: 9.\n"},
        {"cut off inside the last record", whole.substr(0, whole.size() - 3),
         "vexaro-cli: The capture file is cut off or damaged at byte " +
             std::to_string(starts.back()) + ": the block there counts " +
             std::to_string(whole.size() - starts.back() - 4) + " bytes, but the file ends " +
             std::to_string(whole.size() - starts.back() - 7) +
             " bytes later. Steps replayed: "
             "119.\n"},
    };
    for (const CASE& c : cases) {
        WriteBytes(folder.path / "run[bad].vxr", c.bytes);
        CHILD_PROCESS cli(kCli, {"replay", "run[bad].vxr"}, folder.path, "cli");
        // The same status as for an agent that went away during a recording: a report was made,
        // but from less than everything.
        EXPECT_EQ(cli.Wait(milliseconds(60000)), 3) << c.name << ": " << cli.Errors();
        EXPECT_NE(cli.Errors().find(c.says), std::string::npos) << c.name << ": " << cli.Errors();
        ExpectCompleteRecording(LastLine(cli.Output()));
    }
}

TEST(CliEndToEnd, SnapshotWithAndWithoutMemory) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    struct CASE {
        const char* name;
        std::vector<std::string> extra;
        bool memory_numbers;
    };
    const CASE cases[] = {{"without memory", {}, false}, {"with memory", {"--memory"}, true}};
    for (const CASE& c : cases) {
        std::vector<std::string> arguments = {"snapshot", "--port", agent.port};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        CHILD_PROCESS cli(kCli, arguments, folder.path, "cli");
        ASSERT_EQ(cli.Wait(milliseconds(30000)), 0) << c.name << ": " << cli.Errors();
        const std::string name = LastLine(cli.Output());
        EXPECT_TRUE(std::regex_match(
            name, std::regex(R"(snapshot\[\d{4}-\d\d-\d\d--\d\d-\d\d-\d\d-\d{3}\]\.csv)")))
            << c.name << ": " << name;
        const std::string text = Utf16ToNarrow(ReadBytes(folder.path / name));
        EXPECT_TRUE(std::regex_search(text, std::regex(R"(^Process\tID\tCPU \d+\.\d\d\tAvg CPU\t)"
                                                       R"(Memory \d+%\tPriority\r\n\n)")))
            << c.name;
        // A process row: a name with its thread count, an ID that may be negative, two loads, then
        // the memory column as the only captured group. The priority column of a process is always
        // "-" in this pattern, which keeps thread rows from matching.
        const std::regex process_line(
            R"(\n[^\n]+ \(\d+ threads\)\t-?\d+\t[\d.]+\t[\d.]+\t([^\t]+)\t-\r)");
        // The match keeps iterators into the searched string, so text has to be a named variable
        // that outlives it.
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, process_line)) << c.name;
        EXPECT_EQ(match[1] != "-", c.memory_numbers) << c.name << ": " << match[1];
        // A thread row starts with a space and has a number as its priority. Its memory column
        // stays "-" even with --memory, since the case with memory has to match this too.
        EXPECT_TRUE(std::regex_search(
            text, std::regex(R"(\r\n [^\t]+\t-?\d+\t[\d.]+\t[\d.]+\t-\t-?\d+\r\n)")))
            << c.name << ": no thread line";
    }
}

// Into a pipe, watch writes one frame per sample, never the same sample's table again.
TEST(CliEndToEnd, WatchIntoAPipeWritesOneFramePerSample) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path, {"--log", "commands.log"});
    CHILD_PROCESS cli(kCli, {"watch", "--port", agent.port}, folder.path, "cli");
    ASSERT_TRUE(cli.WaitForOutput("Avg CPU", milliseconds(15000))) << cli.Errors();
    // Counts the headers in the output so far, as each frame has "Avg CPU" once. The output is
    // read anew on every call, so the number can grow between two calls while watch runs.
    const auto frames = [&] {
        std::size_t count = 0;
        const std::string output = cli.Output();
        for (std::size_t at = output.find("Avg CPU"); at != std::string::npos;
             at = output.find("Avg CPU", at + 1))
            ++count;
        return count;
    };
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(20000);
    while (frames() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(100));
    cli.Kill(SIGINT);
    EXPECT_EQ(cli.Wait(milliseconds(10000)), 0) << cli.Errors();
    // The agent is ended and waited for before its log is opened, so that no request is still on
    // its way into the file when the lines are counted.
    agent.process.Kill(SIGTERM);
    agent.process.Wait(milliseconds(10000));
    std::ifstream log(folder.path / "commands.log");
    std::size_t requests = 0;
    for (std::string line; std::getline(log, line);)
        requests += line.find("REC_REQUEST_SAMPLE") != std::string::npos;
    EXPECT_GE(frames(), 4u);
    // Each sample has to be requested first, so more frames than requests would mean that some
    // table was written twice. Fewer is fine: the last request may have been cut off by the
    // interrupt.
    EXPECT_LE(frames(), requests) << cli.Output();
}

TEST(CliEndToEnd, WatchShowsTheTableUntilInterrupted) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    CHILD_PROCESS cli(kCli, {"watch", "--port", agent.port, "--threads", "--sort", "cpu-desc"},
                      folder.path, "cli");
    EXPECT_TRUE(cli.WaitForOutput("Avg CPU", milliseconds(15000))) << cli.Errors();
    // A second header: the first frame is whole.
    EXPECT_TRUE(cli.WaitForOutput("\n\nProcess ", milliseconds(15000))) << cli.Errors();
    cli.Kill(SIGINT);
    EXPECT_EQ(cli.Wait(milliseconds(10000)), 0) << cli.Errors();
    const std::string output = cli.Output();
    // A line that starts with a visible character, directly followed by one that starts with a
    // space: a process row and then a thread row.
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(\n\S[^\n]*\n [^\n]+\n)")))
        << "no process row followed by a thread row";
    // Watching only shows data. A logs folder here would mean that it also recorded.
    EXPECT_FALSE(fs::exists(folder.path / "logs"));
}

// With --threads, sorted by name or memory, thread rows stand under their process (above
// it in descending order), as the manual says.
TEST(CliEndToEnd, WatchPutsThreadRowsBesideTheirProcess) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    for (const auto& [sort, descending] : {std::pair{"name", false}, {"memory-desc", true}}) {
        CHILD_PROCESS cli(kCli, {"watch", "--port", agent.port, "--threads", "--sort", sort},
                          folder.path, std::string("cli-") + sort);
        // A second header: the first frame is whole.
        ASSERT_TRUE(cli.WaitForOutput("\n\nProcess ", milliseconds(15000))) << cli.Errors();
        cli.Kill(SIGINT);
        EXPECT_EQ(cli.Wait(milliseconds(10000)), 0) << cli.Errors();
        const std::string output = cli.Output();
        // The first header has no empty line before it, so the first match is already the second
        // header, and everything before it is the complete first frame.
        const std::size_t second = output.find("\n\nProcess ");
        std::vector<std::string> lines;
        // Starts behind the header line. The search begins at index 1 so that a newline at the
        // very start of the output is not taken for the end of the header.
        for (std::size_t at = output.find('\n', 1) + 1; at < second;) {
            const std::size_t end = output.find('\n', at);
            lines.push_back(output.substr(at, end - at));
            at = end + 1;
        }
        // In descending order the threads stand above their process. Turned around, the list has
        // the process first again, and the one loop below can check both orders.
        if (descending)
            std::reverse(lines.begin(), lines.end());
        std::string process;
        int thread_rows = 0;
        for (const std::string& line : lines) {
            if (line[0] != ' ') {
                process = line.substr(0, line.find(' '));
                continue;
            }
            ++thread_rows;
            EXPECT_FALSE(process.empty()) << sort << ": a thread row before any process";
            // For the process "calc.exe" the nine characters after the leading space must be
            // "calc.exe:". Including the colon keeps a longer name with the same beginning from
            // passing.
            EXPECT_EQ(line.compare(1, process.size() + 1, process + ":"), 0)
                << sort << ": \"" << line << "\" is not a thread of " << process;
        }
        // Without any thread row the loop above would have checked nothing and the test would pass
        // for no reason.
        EXPECT_GT(thread_rows, 0) << sort << ": " << output.substr(0, second);
    }
}

TEST(CliEndToEnd, OtherProtocolVersionIsPrintedWithItsText) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path, {"--protocol-version", "150"});
    CHILD_PROCESS cli(kCli, {"record", "--port", agent.port, "--samples", "3"}, folder.path, "cli");
    // 150 is shown as 1.50, in hundredths. The CLI gives up with status 1 and, having no report,
    // leaves standard output empty, so a script that reads a path from it gets none.
    EXPECT_EQ(cli.Wait(milliseconds(30000)), 1);
    EXPECT_NE(cli.Errors().find("vexaro-cli: Server version 1.50. Client version 2.00\n"),
              std::string::npos)
        << cli.Errors();
    EXPECT_EQ(cli.Output(), "");
}

TEST(CliEndToEnd, FailuresEndWithAMessageAndAStatus) {
    TEMP_FOLDER folder;
    // Status 2 is for what the command line got wrong, an unknown host included; status 1 is for a
    // sound command that failed when it ran. Names under .invalid are reserved and do not resolve,
    // and 499 lies just below the smallest interval allowed.
    const EXIT_CASE cases[] = {
        {"nothing listens",
         {"record", "--port", "1"},
         1,
         "vexaro-cli: 127.0.0.1:1: Failed to connect. Error: 111 (Connection refused)\n"},
        {"unknown host",
         {"snapshot", "--address", "no-such-host.invalid", "--port", "9"},
         2,
         "vexaro-cli: unknown host \"no-such-host.invalid\": "},
        {"missing capture", {"replay", "missing.vxr"}, 1, "cannot open the capture file"},
        {"unknown option", {"watch", "--samples", "3"}, 2, "is not an option of watch"},
        {"interval out of range",
         {"record", "--interval", "499"},
         2,
         "Interval must be between 500 and 86400000 ms"},
        {"no command", {}, 2, "no command given"},
        {"finish without a folder", {"finish"}, 2, "finish needs a recording folder"},
        {"finish of no recording", {"finish", "."}, 1, "not a recording folder"},
    };
    for (const EXIT_CASE& c : cases)
        ExpectExit(kCli, c, folder.path);
    // Holds for all the cases together: a command that fails this early must not leave a logs
    // folder behind.
    EXPECT_FALSE(fs::exists(folder.path / "logs"));
}

// The agent echoes its own interval (1000 ms) at once; the recording must still wait
// for samples at the interval it asked for instead of giving up after 10 s.
TEST(CliEndToEnd, LongIntervalIsNotCutShortByTheAgentsEcho) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    CHILD_PROCESS cli(kCli,
                      {"record", "--port", agent.port, "--interval", "30000", "--duration", "12"},
                      folder.path, "cli");
    // 12 s is longer than the 10 s after which the CLI would give up at the echoed interval, but
    // shorter than the 30 s asked for. So a correct run ends by its duration with just the first
    // sample.
    EXPECT_EQ(cli.Wait(milliseconds(40000)), 0) << cli.Errors();
    EXPECT_EQ(cli.Errors().find("no sample from the agent"), std::string::npos) << cli.Errors();
    EXPECT_NE(cli.Errors().find("1 samples recorded"), std::string::npos) << cli.Errors();
}

TEST(CliEndToEnd, NoReportSaysWhy) {
    struct CASE {
        const char* name;
        const char* capture_bytes; // null: a good capture from tarvik-sim
        bool logs_is_a_file;
        const char* message;
    };
    const CASE cases[] = {
        {"empty capture", "", false, "no report was written: the capture file is empty\n"},
        {"corrupt capture", "this is no capture", false,
         "no report was written: the capture file is corrupt or holds no complete sample\n"},
        {"logs is a file", nullptr, true, "no report was written: Not a directory\n"},
    };
    for (const CASE& c : cases) {
        TEMP_FOLDER folder;
        // Only a null pointer asks for a good capture. The empty string of the first case is not
        // null, so it does write a file, one of zero bytes.
        if (c.capture_bytes) {
            WriteBytes(folder.path / "run[x].vxr", c.capture_bytes);
        } else {
            CHILD_PROCESS writer(kSim, {"--write-capture", "run[x].vxr", "--steps", "3"},
                                 folder.path, "sim");
            ASSERT_EQ(writer.Wait(milliseconds(30000)), 0) << writer.Errors();
        }
        // A plain file in the place of the logs folder makes creating anything below it fail with
        // "Not a directory", whatever rights the test runs with.
        if (c.logs_is_a_file)
            WriteBytes(folder.path / "logs", "a file");
        CHILD_PROCESS cli(kCli, {"replay", "run[x].vxr"}, folder.path, "cli");
        EXPECT_EQ(cli.Wait(milliseconds(30000)), 1) << c.name;
        EXPECT_NE(cli.Errors().find("vexaro-cli: " + std::string(c.message)), std::string::npos)
            << c.name << ": " << cli.Errors();
    }
}

TEST(CliEndToEnd, RecordingFolderThatCannotBeMadeSaysWhy) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    WriteBytes(folder.path / "logs", "a file");
    CHILD_PROCESS cli(kCli, {"record", "--port", agent.port, "--samples", "2"}, folder.path, "cli");
    EXPECT_EQ(cli.Wait(milliseconds(30000)), 1);
    EXPECT_NE(cli.Errors().find("cannot create the recording folder under logs: Not a directory\n"),
              std::string::npos)
        << cli.Errors();
}

// Any local process can give itself a name made of escape sequences; with the agent
// reading this machine's processes, watch must print them harmless.
TEST(CliEndToEnd, WatchPrintsHostileProcessNamesHarmlessly) {
    // Forked before the folder and the agent exist, so the child holds no copy of them. It leaves
    // only through _exit, which runs no destructors and no test code of the parent.
    const pid_t hostile = fork();
    if (hostile == 0) {
        // Linux keeps at most 15 bytes of such a name. This one has 14, so the whole sequence
        // reaches the agent.
        prctl(PR_SET_NAME, "\x1b]0;owned\x07\x1b[2J");
        pause();
        _exit(0);
    }
    // More than a check that fork worked: with -1 in hostile, the kill at the end would go to
    // every process this user may signal.
    ASSERT_GT(hostile, 0);
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path, {"--source", "proc"});
    CHILD_PROCESS cli(kCli, {"watch", "--port", agent.port}, folder.path, "cli");
    // The result is kept and tested only after the clean-up. An ASSERT here would leave the test
    // early and the paused child behind. Each of the three control characters has to appear as one
    // "?".
    const bool shown = cli.WaitForOutput("?]0;owned??[2J", milliseconds(15000));
    cli.Kill(SIGINT);
    EXPECT_EQ(cli.Wait(milliseconds(10000)), 0) << cli.Errors();
    kill(hostile, SIGKILL);
    waitpid(hostile, nullptr, 0);
    EXPECT_TRUE(shown) << cli.Output();
    EXPECT_EQ(cli.Output().find_first_of("\x1b\x07"), std::string::npos);
}

TEST(CliEndToEnd, HelpListsTheCommands) {
    TEMP_FOLDER folder;
    CHILD_PROCESS cli(kCli, {"--help"}, folder.path, "cli");
    EXPECT_EQ(cli.Wait(milliseconds(10000)), 0);
    for (const char* command :
         {"record", "replay", "snapshot", "watch", "serve", "findings", "compare", "Exit status"})
        EXPECT_NE(cli.Output().find(command), std::string::npos) << command;
}

// A client record as vexaro-cli would send it: type, length, value, then the payload.
std::string ClientRecord(std::uint32_t type, std::uint32_t value,
                         const std::vector<std::uint32_t>& payload = {}) {
    std::string bytes;
    // Writes the lowest byte first, whatever the byte order of the machine: 0x12345678 becomes 78
    // 56 34 12.
    const auto put = [&](std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>(v >> shift));
    };
    put(type);
    // The length counts the whole record, its own field included: 12 bytes for type, length and
    // value, and 4 for each payload word. Three words make 24.
    put(static_cast<std::uint32_t>(12 + 4 * payload.size()));
    put(value);
    for (std::uint32_t v : payload)
        put(v);
    return bytes;
}

// A connection held open: the agent drops whatever arrives with the client's hang-up.
class AGENT_CONNECTION {
public:
    explicit AGENT_CONNECTION(const std::string& port) : fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connection is not reported here. It is remembered, and Send then returns false,
        // which the test checks.
        connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~AGENT_CONNECTION() { close(fd); }
    AGENT_CONNECTION(const AGENT_CONNECTION&) = delete;
    AGENT_CONNECTION& operator=(const AGENT_CONNECTION&) = delete;

    bool Send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a connection closed by the agent into an error result; without it
        // SIGPIPE would end the whole test program. A partial send counts as a failure too, as the
        // agent would be left with half a record.
        return connected &&
               send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

private:
    int fd;
    bool connected = false;
};

// Reads the process's error file again every 50 ms, for up to 30 s. The tests use it to wait until
// the agent has dealt with a record, since nothing is read back over the connection.
bool WaitForErrors(const CHILD_PROCESS& process, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(30000);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process.Errors().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

// The real tarvik, real process: without --allow-control a client's kill reaches nothing
// and a restart with capture writes no file; with it, the same records take effect.
TEST(AgentEndToEnd, TarvikChangesNothingUnlessControlIsAllowed) {
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* kill_line;
        const char* restart_line;
        bool acts;
    } cases[] = {
        {"read-only",
         {},
         "REC_KILL_PROCESS refused: read-only",
         "REC_RESTART_AGENT_WITH_SETTINGS refused: read-only",
         false},
        {"control allowed",
         {"--allow-control"},
         "REC_KILL_PROCESS done: sent SIGTERM",
         "capturing into",
         true},
    };
    for (const auto& c : cases) {
        // A process of the test's own that only waits, so that the real agent has something
        // harmless to kill. As it is a child of the test, waitpid can tell exactly how it ended.
        const pid_t victim = fork();
        if (victim == 0) {
            pause();
            _exit(0);
        }
        ASSERT_GT(victim, 0);
        TEMP_FOLDER folder;
        SIMULATED_AGENT agent(folder.path, c.options, "tarvik", "0", kTarvik);
        // Both records go out in one write. The kill comes first, so its outcome is in the agent's
        // errors before the restart is handled.
        const std::string records =
            ClientRecord(REC_KILL_PROCESS, static_cast<std::uint32_t>(victim)) +
            ClientRecord(REC_RESTART_AGENT_WITH_SETTINGS, 0, {100, 1, 1000});
        AGENT_CONNECTION connection(agent.port);
        EXPECT_TRUE(connection.Send(records)) << c.name;
        EXPECT_TRUE(WaitForErrors(agent.process, c.kill_line))
            << c.name << ": " << agent.process.Errors();
        EXPECT_TRUE(WaitForErrors(agent.process, c.restart_line))
            << c.name << ": " << agent.process.Errors();
        int status = 0;
        pid_t ended = 0;
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(20000);
        while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
            ended = waitpid(victim, &status, WNOHANG);
            // In the read-only case both refusals have been seen by now, so one look at a living
            // victim is enough. In the other case the signal may still need time to arrive, and
            // the loop goes on.
            if (ended == 0 && !c.acts)
                break;
            std::this_thread::sleep_for(milliseconds(50));
        }
        // One comparison for both cases: with control allowed the victim must have ended by
        // SIGTERM and nothing else; without it, it must not have.
        EXPECT_EQ(ended == victim && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM, c.acts)
            << c.name;
        bool captured = false;
        for (const auto& entry : fs::directory_iterator(folder.path))
            captured |= entry.path().extension() == ".vxr";
        EXPECT_EQ(captured, c.acts) << c.name;
        // Once waitpid has returned the victim, its number is free and may already belong to
        // another process, so the kill is only for one that was not yet reaped.
        if (ended != victim) {
            kill(victim, SIGKILL);
            waitpid(victim, nullptr, 0);
        }
    }
}

// Runs vexaro-cli in `folder` to its end: status, output, errors.
struct RUN {
    int status;
    std::string output;
    std::string errors;
};

// Each call writes to the same cli.out and cli.err in the folder, so both are read into the result
// before the next call can overwrite them. Another program can be given to run the CLI through it;
// the CLI's path then goes into the arguments.
RUN Cli(const fs::path& folder, const std::vector<std::string>& arguments,
        const std::string& program = kCli) {
    CHILD_PROCESS cli(program, arguments, folder, "cli");
    const int status = cli.Wait(milliseconds(60000));
    return {status, cli.Output(), cli.Errors()};
}

// Two replayed captures of the simulated device: findings and compare read them back.
TEST(CliEndToEnd, FindingsAndCompareOfReplayedRecordings) {
    TEMP_FOLDER folder;
    for (const char* seed : {"1", "2"}) {
        const std::string file = std::string("run[s") + seed + "].vxr";
        CHILD_PROCESS writer(kSim, {"--write-capture", file, "--steps", "60", "--seed", seed},
                             folder.path, "sim");
        ASSERT_EQ(writer.Wait(milliseconds(30000)), 0) << writer.Errors();
        ASSERT_EQ(Cli(folder.path, {"replay", file}).status, 0);
    }
    const std::string a = "logs/[s1]";
    const std::string b = "logs/[s2]";

    // The option names a kind that does not occur in this recording, so the status stays 0. It
    // also must not alter the JSON, which is compared byte for byte with the file.
    const RUN json = Cli(folder.path, {"findings", a, "--json", "--fail-on", "memory_growth"});
    EXPECT_EQ(json.status, 0) << json.errors;
    EXPECT_EQ(json.output, ReadBytes(folder.path / a / "findings.json"));
    // With false as the last argument, malformed output gives a discarded value and parse itself
    // does not throw.
    const auto findings = nlohmann::ordered_json::parse(json.output, nullptr, false);
    EXPECT_EQ(findings.value("version", 0), 2) << json.output;
    EXPECT_TRUE(findings.value("thresholds", nlohmann::ordered_json()).is_object());
    // The simulated device's memory only wanders and nothing restarts: no findings.
    const RUN table = Cli(folder.path, {"findings", a});
    EXPECT_EQ(table.output, "No findings (red CPU threshold 90 %).\n") << table.errors;

    const RUN compare = Cli(folder.path, {"compare", a, b, "--html", "both.html"});
    EXPECT_EQ(compare.status, 0) << compare.errors;
    EXPECT_EQ(compare.output.rfind("NAME", 0), 0u) << compare.output;
    EXPECT_NE(compare.output.find("\ncalc.exe "), std::string::npos) << compare.output;
    EXPECT_NE(ReadBytes(folder.path / "both.html").find("overlays.push([\"cpu0\""),
              std::string::npos);
    const RUN compare_json = Cli(folder.path, {"compare", a, b, "--json"});
    const auto comparison = nlohmann::ordered_json::parse(compare_json.output, nullptr, false);
    EXPECT_EQ(comparison.value("version", 0), 1) << compare_json.output;
    EXPECT_FALSE(comparison.value("names", nlohmann::ordered_json()).empty());
    // The arrow is the locale's: UTF-8 or plain ASCII.
    for (const auto& [locale, arrow] :
         {std::pair{"LC_ALL=C.UTF-8", " \u2192 "}, std::pair{"LC_ALL=C", " -> "}}) {
        // Started through env, so the locale holds for this one run and the test's own environment
        // stays as it is.
        const RUN in_locale = Cli(folder.path, {locale, kCli, "compare", a, b}, "/usr/bin/env");
        EXPECT_EQ(in_locale.status, 0) << locale << ": " << in_locale.errors;
        EXPECT_NE(in_locale.output.find("AVG CPU % A" + std::string(arrow) + "B"),
                  std::string::npos)
            << locale << ": " << in_locale.output;
    }
    // Another seed draws other loads: some name's average CPU grew by more than 0 %.
    const RUN regression =
        Cli(folder.path, {"LC_ALL=C", kCli, "compare", a, b, "--fail-on-regression", "0"},
            "/usr/bin/env");
    EXPECT_EQ(regression.status, 4);
    EXPECT_TRUE(std::regex_search(
        regression.errors,
        std::regex(R"(vexaro-cli: \S+: average CPU grew by \d+ % \([\d.]+ % -> [\d.]+ %\), )"
                   R"(more than 0 %\n)")))
        << regression.errors;
    // A recording compared with itself changes by exactly 0 %, which is not more than 0, so even
    // the strictest limit passes.
    EXPECT_EQ(Cli(folder.path, {"compare", a, a, "--fail-on-regression", "0"}).status, 0);

    // As a recording made before memory.csv and threads.csv: left out, with a note.
    fs::remove(folder.path / b / "memory.csv");
    fs::remove(folder.path / b / "threads.csv");
    const RUN older = Cli(folder.path, {"findings", b});
    EXPECT_EQ(older.status, 0);
    EXPECT_NE(older.errors.find("memory.csv missing (an older recording): memory columns left out"),
              std::string::npos)
        << older.errors;
    const RUN older_compare = Cli(folder.path, {"compare", a, b, "--json"});
    const auto older_names = nlohmann::ordered_json::parse(older_compare.output).at("names");
    ASSERT_FALSE(older_names.empty());
    for (const auto& name : older_names) {
        // Unknown memory has to be null and not 0, as a 0 would read as a measured value and give
        // a false change in percent. Only side b lost its files, but the change needs both sides.
        EXPECT_TRUE(name.at("b").at("peak_memory_bytes").is_null()) << name;
        EXPECT_TRUE(name.at("change_percent").at("peak_memory").is_null()) << name;
    }
}

// For ASCII only: each character is followed by a zero high byte, so "A" becomes 41 00. A byte of
// 0x80 or more would come out as the wrong character.
std::string Utf16Le(const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii) {
        bytes.push_back(c);
        bytes.push_back(0);
    }
    return bytes;
}

// A crafted folder: a process that restarts under a hostile name (after a life of over a
// minute). --fail-on fails a CI job only for the kinds it names; the name reaches the
// terminal harmless.
TEST(CliEndToEnd, FindingsFailOnlyOnTheNamedKinds) {
    TEMP_FOLDER folder;
    const std::string name = "\x1b]0;owned\x07\x1b[2Jcrashy";
    // The same name stands under the process numbers 1 and 2, which is what makes the second one a
    // restart of the first.
    std::string log = "TimeStamp\tMemory%\tCPU%\t[1]" + name + "\t[2]" + name + "\n";
    std::string memory = "TimeStamp\t[1]" + name + "\t[2]" + name + "\r\n";
    for (int t = 0; t < 100; ++t) {
        const int second = t % 60;
        const std::string stamp = "2011/03/01-09:0" + std::to_string(5 + t / 60) + ":" +
                                  (second < 10 ? "0" : "") + std::to_string(second) + ":042";
        // One row a second. Process 1 runs for 70 rows and then shows 0; process 2 gets its column
        // only from row 75 on, so earlier rows are one field shorter than the header. In the
        // memory file a process that is gone has an empty field, not a 0.
        log += stamp + "\t40\t1.00\t" + (t < 70 ? "1.00" : "0") + (t < 75 ? "" : "\t1.00") + "\r\n";
        memory += stamp + "\t" + (t < 70 ? "4096" : "") + (t < 75 ? "" : "\t4096") + "\r\n";
    }
    fs::create_directories(folder.path / "crafted");
    WriteBytes(folder.path / "crafted" / "log.csv", Utf16Le(log));
    WriteBytes(folder.path / "crafted" / "memory.csv", memory);
    struct CASE {
        std::vector<std::string> arguments;
        int status;
        const char* says; // on standard error
    };
    // Status 4 is for a finding of a named kind, 2 for a command line that makes no sense, such as
    // an unknown kind or a comparison with one recording, and 1 for files that cannot be read or
    // written.
    const CASE cases[] = {
        {{"findings", "crafted", "--fail-on", "restart"},
         4,
         "vexaro-cli: restart (--fail-on): ?]0;owned??[2Jcrashy [2]: gone and back"},
        {{"findings", "crafted", "--fail-on", "memory_growth,cpu_hog"}, 0, ""},
        {{"findings", "crafted"}, 0, ""},
        {{"findings", "crafted", "--fail-on", "leak"}, 2, ""},
        {{"findings", "missing"},
         1,
         "vexaro-cli: missing: log.csv cannot be opened: No such file or directory\n"},
        {{"compare", "crafted"}, 2, ""},
        {{"compare", "crafted", "crafted", "--html", "no-such-folder/both.html"},
         1,
         "vexaro-cli: cannot write \"no-such-folder/both.html\": No such file or directory\n"},
    };
    for (const CASE& c : cases) {
        const RUN run = Cli(folder.path, c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.back() << ": " << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos)
            << c.arguments.back() << ": " << run.errors;
        EXPECT_EQ((run.output + run.errors).find_first_of("\x1b\x07"), std::string::npos);
    }
    const RUN table = Cli(folder.path, {"findings", "crafted"});
    EXPECT_NE(table.output.find("restart        ?]0;owned??[2Jcrashy [2]"), std::string::npos)
        << table.output;
    // Process 1 is last seen in row 69, which is 09:05:00 plus 69 s, and process 2 first in row
    // 75, six seconds later. The time given as "gone" is thus that of the last row with the
    // process in it.
    EXPECT_NE(table.output.find("gone and back under a new pid 1 time, first gone at "
                                "2011/03/01-09:06:09:042, back at 2011/03/01-09:06:15:042"),
              std::string::npos)
        << table.output;
}

// What vexaro-cli wrote onto a terminal `rows` lines high (a pseudo-terminal whose other
// side the test reads) as its standard output or error (`terminal_fd` 1 or 2; the other
// goes to cli.log) until it ended, or Ctrl-C ended it once `enough` held for the screen.
struct TERMINAL_RUN {
    // Stays -1 when no pseudo-terminal could be opened. Otherwise it follows CHILD_PROCESS::Wait:
    // the exit status, or 128 plus the signal.
    int status = -1;
    std::string screen;
};

TERMINAL_RUN OnTerminal(const fs::path& folder, const std::vector<std::string>& arguments,
                        unsigned short rows, const char* no_color, int terminal_fd,
                        const std::function<bool(const std::string&)>& enough) {
    TERMINAL_RUN run;
    int master = -1;
    int slave = -1;
    winsize size = {};
    size.ws_row = rows;
    // Wide enough that the tables' lines do not wrap, so that counting newlines gives the lines
    // used on the screen.
    size.ws_col = 200;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        setenv("TERM", "xterm", 1);
        // Set or removed explicitly, so that a NO_COLOR in the environment of whoever runs the
        // tests cannot change the result.
        if (no_color)
            setenv("NO_COLOR", no_color, 1);
        else
            unsetenv("NO_COLOR");
        const int null_fd = open("/dev/null", O_RDONLY);
        const int log_fd = open("cli.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null_fd, 0);
        dup2(terminal_fd == 1 ? slave : log_fd, 1);
        dup2(terminal_fd == 2 ? slave : log_fd, 2);
        close(master);
        // execv wants pointers to non-const characters but does not write through them. The
        // strings belong to kCli and arguments, which live until the exec, and the list must end
        // with a null pointer.
        std::vector<char*> argv = {const_cast<char*>(kCli.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(kCli.c_str(), argv.data());
        _exit(127);
    }
    // The child must be the only holder of this side. With a copy open here the read below would
    // never report the end, and the loop would run on after the child had gone.
    close(slave);
    // Read on to the end so that the child never blocks.
    bool interrupted = false;
    const auto give_up = std::chrono::steady_clock::now() + milliseconds(30000);
    for (;;) {
        // Ctrl-C is sent once at most, either when the screen shows enough or after 30 s. The loop
        // then still goes on until the terminal closes, so what the child writes while it ends is
        // kept too.
        if (!interrupted && (enough(run.screen) || std::chrono::steady_clock::now() > give_up)) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        pollfd ready = {master, POLLIN, 0};
        // The 100 ms limit brings the loop back to the checks above even when the child writes
        // nothing, so a silent child is still interrupted in time.
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break; // EIO once the child closed its side
        run.screen.append(buffer, static_cast<std::size_t>(got));
    }
    close(master);
    int raw = 0;
    waitpid(pid, &raw, 0);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return run;
}

// On a terminal each frame fits the screen, the header included, however long the list;
// rows above the alarm threshold are red unless NO_COLOR is set.
TEST(CliEndToEnd, WatchOnATerminalFitsTheScreenAndColoursHotRows) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    // Lowers the alarm threshold so that ordinary simulated loads count as hot. The CLI runs in
    // this folder, and the file has to be there before it starts.
    WriteBytes(folder.path / "plexa.cfg", Utf16Le("redcpu:5\r\n"));
    // Fewer lines than the simulated processes and threads need, so that each frame has to be cut.
    const unsigned short rows = 12;
    for (const char* no_color : {static_cast<const char*>(nullptr), "1"}) {
        const std::string label = no_color ? "NO_COLOR=1" : "colour";
        // Until a whole frame showed a CPU load above 0.
        const std::string clear = "\x1b[H\x1b[2J";
        const auto loaded = [&clear](const std::string& screen) {
            std::smatch found;
            // True once a header shows a total CPU other than 0.00% and another frame has begun
            // after it. That later clear proves that the loaded frame was written to its end.
            return std::regex_search(screen, found, std::regex(R"(ID +CPU (?!0\.00%)\d)")) &&
                   screen.find(clear, static_cast<std::size_t>(found.position(0))) !=
                       std::string::npos;
        };
        const TERMINAL_RUN run = OnTerminal(
            folder.path, {"watch", "--port", agent.port, "--threads", "--sort", "cpu-desc"}, rows,
            no_color, 1, loaded);
        EXPECT_EQ(run.status, 0) << label << ": " << ReadBytes(folder.path / "cli.log");
        std::vector<std::string> frames;
        for (std::size_t at = run.screen.find(clear); at != std::string::npos;) {
            const std::size_t next = run.screen.find(clear, at + clear.size());
            if (next == std::string::npos)
                break; // the last one may be cut by the interrupt
            frames.push_back(run.screen.substr(at + clear.size(), next - at - clear.size()));
            at = next;
        }
        ASSERT_GE(frames.size(), 2u) << label << ": " << run.screen;
        for (const std::string& frame : frames) {
            // 12 lines allow 11 newlines: one more would scroll the screen and push the header off
            // its top.
            EXPECT_LE(std::count(frame.begin(), frame.end(), '\n'), rows - 1) << label << frame;
            EXPECT_EQ(frame.rfind("Process ", 0), 0u) << label << frame;
            EXPECT_NE(frame.find(" more rows)"), std::string::npos) << label << frame;
        }
        // The code for red text. The rows are sorted by falling CPU load, so the hot ones are at
        // the top and are not among those cut off.
        const bool red = frames.back().find("\x1b[31m") != std::string::npos;
        EXPECT_EQ(red, no_color == nullptr) << label << ": " << frames.back();
    }
}

// record on a terminal shows one line, redrawn in place, and erases it before its last
// messages.
TEST(CliEndToEnd, RecordOnATerminalShowsItsProgress) {
    TEMP_FOLDER folder;
    SIMULATED_AGENT agent(folder.path);
    // Standard error is the terminal this time, as that is where the progress goes. The condition
    // is always false, so the run has to end by its three samples; the interrupt comes only if it
    // hangs.
    const TERMINAL_RUN run =
        OnTerminal(folder.path, {"record", "--port", agent.port, "--samples", "3"}, 24, nullptr, 2,
                   [](const std::string&) { return false; });
    EXPECT_EQ(run.status, 0) << run.screen;
    // Each redraw goes back to the start of the line with a carriage return and ends by erasing
    // what a longer earlier text left to its right.
    EXPECT_TRUE(std::regex_search(run.screen,
                                  std::regex(R"(\r2 samples, 0:00:\d\d recorded, last sample \d+ )"
                                             R"(s ago\x1b\[K)")))
        << run.screen;
    const std::size_t last = run.screen.rfind("s ago\x1b[K");
    ASSERT_NE(last, std::string::npos);
    // The text searched for is 8 characters long, five visible and three of the erase code.
    // Directly after its last occurrence the line must be cleared, or the final message would be
    // written over its remains.
    EXPECT_EQ(run.screen.compare(last + 8, 4, "\r\x1b[K"), 0) << "not erased: " << run.screen;
    EXPECT_NE(run.screen.find("vexaro-cli: 3 samples recorded", last), std::string::npos);
}

} // namespace
