/*
 * Runs the command line parser over tables of word lists and compares the options it fills in, or
 * the message it refuses with. Parse puts a program name in front, as main would receive it, and
 * hands the words to ParseCliOptions; true means that the options can be read, false that the
 * error text gives the reason. Each parsed row starts with fresh options and an empty error, so
 * nothing carries over from the row before. Sort names are also checked directly, without a
 * command line.
 */
#include "cli_options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The words are taken by value because the program name is inserted at index 0 and the tables must
// stay as written. The count passed on includes that name, so a lone "record" arrives as two
// words.
bool Parse(std::vector<const char*> words, CLI_OPTIONS& options, std::string& error) {
    words.insert(words.begin(), "vexaro-cli");
    return ParseCliOptions(static_cast<int>(words.size()), words.data(), options, error);
}

TEST(CliOptions, AcceptedCommandLines) {
    // Members from folders on have defaults, so a row can stop early when the rest is as if not
    // given. A new member belongs at the end with a default, or the rows already there would shift
    // their values.
    struct CASE {
        const char* name;
        std::vector<const char*> words;
        CLI_COMMAND command;
        // The port is kept as text and is empty when not given, although parsing checks its range.
        std::string port;
        long samples;
        double duration;
        bool threads;
        int sort_mode;
        std::vector<std::string> folders = {};
        bool json = false;
        std::vector<std::string> fail_on = {};
        std::string html = "";
        // Means that no limit was given. A negative number cannot be mistaken for a real limit,
        // since the option refuses -5 in the table of refusals.
        double fail_on_regression = -1;
    };
    // Folders come through in the order given, and options may follow them: compare takes a and b
    // and still reads --json, --html and the percentage. --fail-on splits its value at the comma
    // into two kinds. The brackets in logs/[a] must arrive unchanged. With --help after a command,
    // the command becomes Help and the word record is not reported as the command to run.
    const CASE cases[] = {
        {"record defaults", {"record"}, CLI_COMMAND::Record, "", 0, 0, false, 0},
        {"record samples",
         {"record", "--port", "9000", "--samples", "5"},
         CLI_COMMAND::Record,
         "9000",
         5,
         0,
         false,
         0},
        {"watch threads", {"watch", "--threads"}, CLI_COMMAND::Watch, "", 0, 0, true, 0},
        {"record duration",
         {"record", "--duration", "1.5"},
         CLI_COMMAND::Record,
         "",
         0,
         1.5,
         false,
         0},
        {"watch sort", {"watch", "--sort", "memory-desc"}, CLI_COMMAND::Watch, "", 0, 0, false, 7},
        {"help after command", {"record", "--help"}, CLI_COMMAND::Help, "", 0, 0, false, 0},
        {"help alone", {"--help"}, CLI_COMMAND::Help, "", 0, 0, false, 0},
        {"findings table",
         {"findings", "logs/[a]"},
         CLI_COMMAND::Findings,
         "",
         0,
         0,
         false,
         0,
         {"logs/[a]"}},
        {"findings for CI",
         {"findings", "--json", "x", "--fail-on", "memory_growth,thread_growth"},
         CLI_COMMAND::Findings,
         "",
         0,
         0,
         false,
         0,
         {"x"},
         true,
         {"memory_growth", "thread_growth"}},
        {"compare everything",
         {"compare", "a", "b", "--json", "--html", "c.html", "--fail-on-regression", "12.5"},
         CLI_COMMAND::Compare,
         "",
         0,
         0,
         false,
         0,
         {"a", "b"},
         true,
         {},
         "c.html",
         12.5},
    };
    for (const CASE& c : cases) {
        CLI_OPTIONS options;
        std::string error;
        // Ends the test at a row that is refused, since the fields compared below would then say
        // nothing about the parser's result.
        ASSERT_TRUE(Parse(c.words, options, error)) << c.name << ": " << error;
        EXPECT_EQ(options.command, c.command) << c.name;
        EXPECT_EQ(options.port, c.port) << c.name;
        EXPECT_EQ(options.samples, c.samples) << c.name;
        EXPECT_DOUBLE_EQ(options.duration_seconds, c.duration) << c.name;
        EXPECT_EQ(options.threads, c.threads) << c.name;
        EXPECT_EQ(options.sort_mode, c.sort_mode) << c.name;
        EXPECT_EQ(options.folders, c.folders) << c.name;
        EXPECT_EQ(options.json, c.json) << c.name;
        EXPECT_EQ(options.fail_on, c.fail_on) << c.name;
        EXPECT_EQ(options.html, c.html) << c.name;
        EXPECT_DOUBLE_EQ(options.fail_on_regression, c.fail_on_regression) << c.name;
    }
}

TEST(CliOptions, RefusedCommandLines) {
    struct CASE {
        const char* name;
        std::vector<const char*> words;
        // Only a part of the message, enough to tell which check refused the line, so the rest of
        // the wording can change without touching the row.
        const char* message;
    };
    // Ranges are tried just outside their ends: ports 0 and 65536 around 1 to 65535, intervals 499
    // and 86400001 around 500 to 86400000. A number must use up its whole word, so 80x is not read
    // as 80. The first word is taken as the command whatever it looks like, so "--port 1 record"
    // fails on an unknown command. In "serve --threads" the option itself is fine, and the
    // complaint is about the missing agent.
    const CASE cases[] = {
        {"nothing", {}, "no command given"},
        {"unknown command", {"play"}, "unknown command \"play\""},
        {"option of another command",
         {"replay", "x.vxr", "--port", "1"},
         "not an option of replay"},
        {"missing value", {"record", "--samples"}, "--samples needs a value"},
        {"threads are no option of record", {"record", "--threads"}, "not an option of record"},
        {"port zero", {"snapshot", "--port", "0"}, "--port needs a number from 1 to 65535"},
        {"port too large", {"watch", "--port", "65536"}, "--port needs a number"},
        {"port with letters", {"record", "--port", "80x"}, "--port needs a number"},
        {"interval too short",
         {"record", "--interval", "499"},
         "Interval must be between 500 and 86400000 ms"},
        {"interval too long", {"record", "--interval", "86400001"}, "Interval must be between"},
        {"samples zero", {"record", "--samples", "0"}, "--samples needs a whole number"},
        {"negative duration", {"record", "--duration", "-1"}, "--duration needs a positive"},
        {"both limits", {"record", "--samples", "2", "--duration", "3"}, "not both"},
        {"unknown sort", {"watch", "--sort", "pid"}, "--sort needs name, cpu"},
        {"replay without file", {"replay"}, "replay needs a capture file"},
        {"second file", {"replay", "a.vxr", "b.vxr"}, "not an option of replay"},
        {"findings without folder", {"findings", "--json"}, "findings needs a recording folder"},
        {"findings of two folders", {"findings", "a", "b"}, "findings takes one folder"},
        {"unknown kind", {"findings", "a", "--fail-on", "cpu_hog,leak"}, "not \"leak\""},
        {"empty kind", {"findings", "a", "--fail-on", ""}, "--fail-on needs kinds"},
        {"compare of one", {"compare", "a"}, "compare needs two recording folders"},
        {"compare of three", {"compare", "a", "b", "c"}, "compare takes two folders"},
        {"negative percent",
         {"compare", "a", "b", "--fail-on-regression", "-5"},
         "--fail-on-regression needs a percentage"},
        {"kinds are for findings", {"compare", "a", "b", "--fail-on", "restart"}, "not an option"},
        {"no port for findings", {"findings", "a", "--port", "1"}, "not an option of findings"},
        {"serve without agents", {"serve", "--threads"}, "serve needs at least one --agent"},
        {"agent without port", {"serve", "--agent", "dev1"}, "--agent needs HOST:PORT"},
        {"agent without host", {"serve", "--agent", ":8291"}, "--agent needs HOST:PORT"},
        {"agent port zero", {"serve", "--agent", "dev1:0"}, "--agent needs HOST:PORT"},
        {"agent twice",
         {"serve", "--agent", "dev1:8291", "--agent", "dev1:8291"},
         "--agent dev1:8291 is given twice"},
        {"listen on a name", {"serve", "--agent", "a:1", "--listen", "localhost:9464"}, "IPv4"},
        {"listen port too large",
         {"serve", "--agent", "a:1", "--listen", "127.0.0.1:65536"},
         "--listen needs"},
        {"serve interval too short",
         {"serve", "--agent", "a:1", "--interval", "100"},
         "Interval must be between"},
        {"address is no option of serve", {"serve", "--address", "a"}, "not an option of serve"},
        {"top zero", {"serve", "--agent", "a:1", "--top", "0"}, "--top needs a whole number"},
        {"top of a word", {"serve", "--agent", "a:1", "--top", "ten"}, "--top needs a whole"},
        {"empty agents file", {"serve", "--agents-file", ""}, "--agents-file needs a file name"},
        {"empty web configuration",
         {"serve", "--agent", "a:1", "--web-config", ""},
         "--web-config needs a file name"},
        {"web configuration is no option of watch",
         {"watch", "--web-config", "web.yml"},
         "not an option of watch"},
        {"push-only without a receiver",
         {"serve", "--agent", "a:1", "--listen", "none"},
         "--listen none needs --remote-write URL"},
        {"remote write to no URL",
         {"serve", "--agent", "a:1", "--remote-write", "metrics:8428"},
         "--remote-write needs an http:// or https:// URL"},
        {"a queue without remote write",
         {"serve", "--agent", "a:1", "--remote-write-queue", "q"},
         "need --remote-write URL"},
        {"an empty queue folder",
         {"serve", "--agent", "a:1", "--remote-write", "http://m/w", "--remote-write-queue", ""},
         "--remote-write-queue needs a folder"},
        {"export without a file", {"export", "a"}, "export needs --openmetrics FILE"},
        {"export without a folder",
         {"export", "--openmetrics", "r.om"},
         "export needs a recording"},
        {"export of two folders",
         {"export", "a", "b", "--openmetrics", "r.om"},
         "export takes one"},
        {"agent is no option of watch", {"watch", "--agent", "a:1"}, "not an option of watch"},
        {"a second command", {"watch", "record"}, "\"record\" is not an option of watch"},
        {"an option before the command", {"--port", "1", "record"}, "unknown command \"--port\""},
        {"a value after an equals sign is checked",
         {"record", "--port=0"},
         "--port needs a number"},
        {"missing value before another option",
         {"watch", "--threads", "--sort"},
         "--sort needs a value"},
    };
    for (const CASE& c : cases) {
        CLI_OPTIONS options;
        std::string error;
        // EXPECT rather than ASSERT, so a row accepted by mistake does not hide the results of the
        // rows after it.
        EXPECT_FALSE(Parse(c.words, options, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST(CliOptions, ServeTakesAgentsInOrderAndAListenAddress) {
    struct CASE {
        const char* name;
        std::vector<const char*> words;
        // Host and port of each agent in command line order; the comparison below goes position by
        // position.
        std::vector<std::pair<std::string, int>> agents;
        std::string listen_host;
        int listen_port;
    };
    // Port 0 is accepted for --listen, though --agent refuses it. Two agents are the same only if
    // host and port both match: dev1:1 and dev1:2 may stand together, while dev1:8291 given twice
    // is refused above. In the second row --listen stands between two agents and must not disturb
    // their order. Without --listen the expected address is the loopback one, which other machines
    // cannot reach.
    const CASE cases[] = {
        {"defaults", {"serve", "--agent", "dev1:8291"}, {{"dev1", 8291}}, "127.0.0.1", 9464},
        {"several, free port",
         {"serve", "--agent", "10.0.0.2:1", "--listen", "0.0.0.0:0", "--agent", "dev1:8291"},
         {{"10.0.0.2", 1}, {"dev1", 8291}},
         "0.0.0.0",
         0},
        {"same host, other port",
         {"serve", "--agent", "dev1:1", "--agent", "dev1:2", "--threads", "--interval", "500"},
         {{"dev1", 1}, {"dev1", 2}},
         "127.0.0.1",
         9464},
    };
    for (const CASE& c : cases) {
        CLI_OPTIONS options;
        std::string error;
        ASSERT_TRUE(Parse(c.words, options, error)) << c.name << ": " << error;
        EXPECT_EQ(options.command, CLI_COMMAND::Serve) << c.name;
        // Must hold before the loop runs, because it indexes options.agents with the positions of
        // the expected list.
        ASSERT_EQ(options.agents.size(), c.agents.size()) << c.name;
        for (std::size_t i = 0; i < c.agents.size(); ++i) {
            EXPECT_EQ(options.agents[i].host, c.agents[i].first) << c.name;
            EXPECT_EQ(options.agents[i].port, c.agents[i].second) << c.name;
        }
        EXPECT_EQ(options.listen.host, c.listen_host) << c.name;
        EXPECT_EQ(options.listen.port, c.listen_port) << c.name;
    }
}

TEST(CliOptions, RemoteWriteTakesAQueueSizeWithItsUnitAndMayRunWithoutListening) {
    struct CASE {
        const char* size;    // null: not given
        std::uint64_t bytes; // 0: refused
    };
    // KiB, MiB, GiB and a bare G count in steps of 1024, MB and TB in steps of 1000: 500MB is 500
    // x 1000 x 1000 bytes. Lower case and a space before the unit are accepted, signs and
    // fractions are not. The smallest size is 1 MiB, so 1048576 passes and 1048575 does not. Two
    // rows overflow at different points: 99999999999999999999 does not fit in 64 bits, while
    // 20000000 fits until it is multiplied by 2^40, which gives about 2.2e19, above the limit of
    // about 1.8e19.
    const CASE cases[] = {
        {nullptr, 256ull << 20},
        {"256MiB", 256ull << 20},
        {"256 MiB", 256ull << 20},
        {"256mib", 256ull << 20},
        {"1G", 1ull << 30},
        {"2GiB", 2ull << 30},
        {"500MB", 500000000ull},
        {"1048576", 1ull << 20},
        {"1024KiB", 1ull << 20},
        {"1TB", 1000000000000ull},
        {"1048575", 0},
        {"1MiBs", 0},
        {"-1GiB", 0},
        {"1.5GiB", 0},
        {"", 0},
        {"MiB", 0},
        {"99999999999999999999", 0},
        {"20000000TiB", 0},
    };
    for (const CASE& c : cases) {
        // A std::string must not be built from a null pointer, so the row without a size gets a
        // name of its own.
        const std::string name = c.size ? c.size : "(default)";
        // "--listen none" is accepted here because --remote-write names a receiver; the table of
        // refusals has the same line without one.
        std::vector<const char*> words = {"serve",
                                          "--agent",
                                          "a:1",
                                          "--listen",
                                          "none",
                                          "--remote-write",
                                          "https://m:8428/api/v1/write"};
        if (c.size)
            words.insert(words.end(), {"--remote-write-queue-size", c.size});
        CLI_OPTIONS options;
        std::string error;
        // The result is kept because the table mixes both outcomes. A size of 0 can mark the
        // refused rows, as it lies below the smallest size accepted.
        const bool parsed = Parse(words, options, error);
        EXPECT_EQ(parsed, c.bytes != 0) << name << ": " << error;
        if (!parsed) {
            EXPECT_NE(error.find("--remote-write-queue-size needs a size"), std::string::npos)
                << name << ": " << error;
            // After a refusal the message is all there is to check; the options are compared only
            // for rows that parsed.
            continue;
        }
        EXPECT_EQ(options.remote_write_queue_bytes, c.bytes) << name;
        // Follows from "--listen none", which each row passes, and not from the queue size.
        EXPECT_TRUE(options.push_only) << name;
        EXPECT_EQ(options.remote_write, "https://m:8428/api/v1/write") << name;
    }
}

// --help and --version print a text and run no command; a command's help shows its own
// options only.
TEST(CliOptions, HelpAndVersionAreTextsToPrint) {
    struct CASE {
        std::vector<const char*> words;
        // Fragments that must appear in the text, followed by fragments that must not.
        std::vector<const char*> shown;
        std::vector<const char*> not_shown;
    };
    // --help, -h and help alone lead to the general text, and after a command to that command's
    // own. The general text must not list --samples, which belongs to record, and the help of
    // findings must not list --html, which compare takes. For --version, the program's name
    // followed by a space and a line end would turn up if the version were empty, so that fragment
    // must be absent.
    const CASE cases[] = {
        {{"--help"},
         {"Usage: vexaro-cli", "record", "replay", "serve", "compare", "Exit status"},
         {"--samples"}},
        {{"help"}, {"Usage: vexaro-cli", "findings", "Exit status"}, {}},
        {{"-h"}, {"Usage: vexaro-cli"}, {}},
        {{"record", "--help"},
         {"Usage: vexaro-cli record", "--address", "--port", "--interval", "--samples"},
         {"--sort", "--agent", "Exit status"}},
        {{"findings", "-h"}, {"Usage: vexaro-cli findings", "FOLDER", "--fail-on"}, {"--html"}},
        {{"--version"}, {"vexaro-cli "}, {"Usage", "vexaro-cli \n"}},
    };
    for (const CASE& c : cases) {
        CLI_OPTIONS options;
        std::string error;
        ASSERT_TRUE(Parse(c.words, options, error)) << c.words.back() << ": " << error;
        // --version is reported as Help too, so a caller needs one case that prints help_text.
        EXPECT_EQ(options.command, CLI_COMMAND::Help) << c.words.front();
        for (const char* text : c.shown)
            EXPECT_NE(options.help_text.find(text), std::string::npos)
                << c.words.front() << ": " << text << "\n"
                << options.help_text;
        for (const char* text : c.not_shown)
            EXPECT_EQ(options.help_text.find(text), std::string::npos)
                << c.words.front() << ": " << text << "\n"
                << options.help_text;
    }
}

TEST(CliOptions, SortModeNames) {
    // Each column has two modes, the even one for the plain name and the next odd one for -desc:
    // memory is the fourth column, so memory-desc is 3 x 2 + 1 = 7. Case matters, so CPU is
    // unknown. Failure is -1 because 0 already means name.
    const std::pair<const char*, int> cases[] = {
        {"name", 0},         {"name-desc", 1}, {"cpu", 2},         {"cpu-desc", 3}, {"avg-cpu", 4},
        {"avg-cpu-desc", 5}, {"memory", 6},    {"memory-desc", 7}, {"CPU", -1},     {"", -1}};
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(ParseSortMode(text), mode) << text;
}

} // namespace
