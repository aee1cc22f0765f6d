// The command line: help, errors and the offline capture writer.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "clock.h"
#include "program.h"

namespace {

// Keeps the two streams apart, so a test can tell a message that belongs on standard output (help,
// version, the listening line) from one that belongs on the error stream.
struct RunResult {
    int status;
    std::string out, err;
};

// Runs the whole program in-process and captures what it prints. The arguments come without the
// program name, which is put in front here to stand where argv[0] would. The vector holds bare
// pointers, so each string passed in must outlive the call: literals do, and a built string must
// be kept in a variable by the caller.
RunResult RunProgram(std::vector<const char*> args, Program program = Program::kSim) {
    args.insert(args.begin(), ProgramName(program));
    std::ostringstream out, err;
    // The stop flag is set before the program starts, so a command line that leads to serving
    // still opens its port and prints where it listens, then returns instead of blocking the test.
    std::atomic<bool> stop{true};
    const int status = RunAgentProgram(program, int(args.size()), args.data(), out, err, stop);
    return {status, out.str(), err.str()};
}

TEST(ProgramTest, BadCommandLinesAreRefusedWithAReason) {
    const struct {
        const char* name;
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {"unknown option", {"--frobnicate"}, "unknown option \"--frobnicate\""},
        {"missing value", {"--port"}, "option --port needs a value"},
        {"port out of range", {"--port", "70000"}, "\"70000\" is not a number from 0 to 65535"},
        {"not a number", {"--max-clients", "four"}, "\"four\" is not a number"},
        {"no clients", {"--max-clients", "0"}, "not a number from 1"},
        {"bad source", {"--source", "device"}, "neither sim nor proc"},
        {"steps without file", {"--steps", "5"}, "--steps only goes with --write-capture"},
        {"file without steps", {"--write-capture", "x.vxr"}, "--write-capture needs --steps N"},
        {"negative seed", {"--seed", "-1"}, "not a number from 0"},
        {"no capture limit", {"--capture-limit", "0"}, "not a number from 1"},
        {"a value after an equals sign is checked", {"--port=70000"}, "\"70000\" is not a number"},
        {"a word that is no option", {"serve"}, "unknown option \"serve\""},
    };
    // Each message is a fragment searched for anywhere in the error text, so the wording around it
    // may change freely. Exit status 2 marks a refused command line, and the text must also point
    // to --help.
    for (const auto& c : cases) {
        const RunResult r = RunProgram(c.args);
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("--help"), std::string::npos) << c.name;
    }
}

TEST(ProgramTest, LogIntoAMissingFolderSaysWhy) {
    const RunResult r = RunProgram({"--port", "0", "--log", "no-such-folder/events.log"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open log file no-such-folder/events.log: No such file or "
                         "directory\n"),
              std::string::npos)
        << r.err;
}

// Control of real processes is unauthenticated: never offered to other machines unless
// asked for twice, and always with a warning.
TEST(ProgramTest, ControlIsLoopbackOnlyUnlessRemoteControlIsAllowed) {
    // The rows expected to serve pass port 0, which lets the system pick a free port, so they
    // cannot clash with a running agent or a parallel test. The two refused rows name no port.
    const struct {
        const char* name;
        std::vector<const char*> args;
        int status;
        bool warned;
    } cases[] = {
        {"read-only on any address", {"--address", "0.0.0.0", "--port", "0"}, 0, false},
        {"control on loopback", {"--allow-control", "--port", "0"}, 0, true},
        {"control on 127.0.0.2",
         {"--allow-control", "--address", "127.0.0.2", "--port", "0"},
         0,
         true},
        {"control on every address", {"--allow-control", "--address", "0.0.0.0"}, 2, false},
        {"control on a LAN address", {"--address", "192.168.1.5", "--allow-control"}, 2, false},
        {"remote control allowed",
         {"--allow-control", "--allow-remote-control", "--address", "0.0.0.0", "--port", "0"},
         0,
         true},
    };
    for (const auto& c : cases) {
        const RunResult r = RunProgram(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        // Compares two booleans, so the check works both ways: a missing warning fails, and so
        // does one printed for a read-only or refused run.
        EXPECT_EQ(r.err.find("warning: --allow-control") != std::string::npos, c.warned)
            << c.name << ": " << r.err;
        // A refusal has to name the option that would permit the address, otherwise the user could
        // not tell how to go on.
        if (c.status == 2) {
            EXPECT_NE(r.err.find("--allow-remote-control"), std::string::npos) << c.name;
        }
    }
}

TEST(ProgramTest, HelpListsEveryOption) {
    const RunResult r = RunProgram({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* option :
         {"--address", "--port", "--max-clients", "--protocol-version", "--source", "--seed",
          "--processes", "--threads-per-process", "--churn", "--allow-control",
          "--allow-remote-control", "--capture-dir", "--log", "--write-capture", "--steps"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(ProgramTest, VersionAndEqualsSign) {
    for (Program program : {Program::kSim, Program::kAgent}) {
        const RunResult version = RunProgram({"--version"}, program);
        EXPECT_EQ(version.status, 0);
        const std::string name = ProgramName(program);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The same idiom is used in the tests below.
        EXPECT_EQ(version.out.rfind(name + " ", 0), 0u) << version.out;
        // The first character after the name and its space: "tarvik-sim" has 10 characters, so the
        // version begins at index 11.
        EXPECT_TRUE(std::isdigit(version.out[name.size() + 1])) << version.out;
        const RunResult equals = RunProgram({"--port=0", "--max-clients=2"}, program);
        EXPECT_EQ(equals.status, 0) << equals.err;
        // The text starts at the space before "listening", so one check fits both program names.
        EXPECT_NE(equals.out.find(" listening on 127.0.0.1:"), std::string::npos) << equals.out;
    }
}

// Host names are taken as vexaro-cli takes them; what cannot be listened on is a bad
// command line, said in one sentence.
TEST(ProgramTest, AddressesAreIPv4OrHostNames) {
    const RunResult named = RunProgram({"--address", "localhost", "--port", "0"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out.rfind("tarvik-sim listening on 127.0.0.1:", 0), 0u) << named.out;
    const struct {
        const char* address;
        const char* message;
    } refused[] = {
        {"", "option --address needs an address or a host name"},
        {"::1", "option --address: \"::1\" is an IPv6 address; the agent speaks IPv4 only"},
        {"no-such-host.invalid", "option --address: unknown host \"no-such-host.invalid\""},
    };
    // The empty address is passed as a real argument, so it must be refused as an unusable value
    // rather than as a missing one.
    for (const auto& c : refused) {
        const RunResult r = RunProgram({"--address", c.address, "--port", "0"});
        EXPECT_EQ(r.status, 2) << c.address;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.address << ": " << r.err;
    }
}

TEST(ProgramTest, ServesUntilStoppedAndSaysWhere) {
    const RunResult r = RunProgram({"--port", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("tarvik-sim listening on 127.0.0.1:", 0), 0u) << r.out;
    // With port 0 requested, the line must show the port the system assigned. The newline in the
    // search text limits the match to a port that is exactly 0.
    EXPECT_EQ(r.out.find("127.0.0.1:0\n"), std::string::npos) << "the chosen port is shown";
}

TEST(ProgramTest, WritesACaptureFileOffline) {
    // The process id in the name keeps test processes that run at the same time from writing to
    // the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("sim_program_" + std::to_string(::getpid()) + ".vxr");
    // Named rather than temporary because the argument list keeps only its c_str() pointer.
    const std::string file = path.string();
    const RunResult r = RunProgram({"--write-capture", file.c_str(), "--steps", "10", "--seed", "3",
                                    "--processes", "4", "--threads-per-process", "2"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Header: 24 + 48 + (12 + 8 * 132); each step: (12 + 40) + (12 + 4 * 136) + (12 + 8 * 32);
    // every block with its 4-byte prefix.
    const std::uintmax_t header = 4 + 24 + 4 + 48 + 4 + 12 + 8 * 132;
    // With 4 processes of 2 threads each there are 8 threads, so the header comes to 1152 bytes
    // and a step to 888. Ten steps give 1152 + 8880 = 10032 bytes, and the comparison is exact, so
    // any change to a record's size must be carried over here.
    const std::uintmax_t step = 4 + 52 + 4 + 12 + 4 * 136 + 4 + 12 + 8 * 32;
    EXPECT_EQ(std::filesystem::file_size(path), header + 10 * step);
    std::filesystem::remove(path);
}

// tarvik is tarvik-sim fixed to /proc: the same network, control and file options, none
// of the simulated device's, and every message under its own name.
TEST(ProgramTest, TarvikIsTheProcAgentUnderItsOwnName) {
    const RunResult help = RunProgram({"--help"}, Program::kAgent);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tarvik [options]", 0), 0u) << help.out;
    // Needed besides the usage check because the shared option text could still mention the other
    // program further down.
    EXPECT_EQ(help.out.find("tarvik-sim"), std::string::npos) << help.out;
    for (const char* option :
         {"--address", "--port", "--max-clients", "--protocol-version", "--allow-control",
          "--allow-remote-control", "--capture-dir", "--log", "--write-capture", "--steps"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    for (const char* option :
         {"--source", "--seed", "--processes", "--threads-per-process", "--churn"}) {
        EXPECT_EQ(help.out.find(option), std::string::npos) << option;
        // A value follows the option so that the refusal can only be about the option itself, not
        // about a value it lacks.
        const RunResult r = RunProgram({option, "proc"}, Program::kAgent);
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.err.rfind(std::string("tarvik: unknown option \"") + option, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Try 'tarvik --help'"), std::string::npos) << r.err;
    }

    const RunResult serving = RunProgram({"--port", "0"}, Program::kAgent);
    EXPECT_EQ(serving.status, 0) << serving.err;
    EXPECT_EQ(serving.out.rfind("tarvik listening on 127.0.0.1:", 0), 0u) << serving.out;
    const RunResult remote =
        RunProgram({"--allow-control", "--address", "0.0.0.0"}, Program::kAgent);
    EXPECT_EQ(remote.status, 2);
    EXPECT_NE(remote.err.find("--allow-remote-control"), std::string::npos) << remote.err;
    const RunResult control = RunProgram({"--allow-control", "--port", "0"}, Program::kAgent);
    EXPECT_EQ(control.status, 0);
    // The prefix test also requires that nothing is written to the error stream before the
    // warning.
    EXPECT_EQ(control.err.rfind("tarvik: warning: --allow-control", 0), 0u) << control.err;
}

} // namespace

namespace {

struct ManualSteady {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ManualSteady, duration>;
    static time_point now() { return time_point(elapsed); }
    static inline duration elapsed{};
};

// The agent's stamps follow the steady clock from the wall time read at its start, so a
// step of the machine's clock later on (which the wall clock alone would pass on) moves
// no stamp.
TEST(AgentClockTest, StampsAdvanceWithTheSteadyClockOnly) {
    constexpr std::uint64_t kStart = 134100000000000000ull;
    // A start other than zero shows that only the time since the anchor counts: adding the raw
    // reading would put the first stamp five hours ahead.
    ManualSteady::elapsed = std::chrono::hours(5);
    const Clock clock = AnchoredClock<ManualSteady>(kStart);
    EXPECT_EQ(clock(), kStart);
    // 1500 ms is 1,500,000,000 ns, which makes 15,000,000 units of 100 ns.
    ManualSteady::elapsed += std::chrono::milliseconds(1500);
    EXPECT_EQ(clock(), kStart + 15'000'000);
    // 99 ns is less than one unit and must be cut off; rounding to the nearest unit would give
    // 15,000,001.
    ManualSteady::elapsed += std::chrono::nanoseconds(99);
    EXPECT_EQ(clock(), kStart + 15'000'000) << "100 ns units";
}

} // namespace
