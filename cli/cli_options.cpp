/*
 * Turns the words of the command line into a CLI_OPTIONS. ParseCliOptions resets the result and
 * builds a COMMAND_LINE_OPTIONS, whose constructor declares the commands; the option callbacks
 * check their values and store them through the shared reference `o`, throwing COMMAND_LINE_ERROR
 * with a sentence for a value they refuse. Parse then finds the command that was used, refuses
 * words left over and last checks the rules that span several options, for which the command must
 * already be stored.
 */
#include "cli_options.h"

#include "agent/socket.h"
#include "base/command_line.h"
#include "base/int_in_range.h"
#include "findings/findings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

const char kDescription[] =
    "Records, replays, snapshots and watches a Vexaro agent from a terminal; serves many\n"
    "agents' figures to Prometheus; finds and compares in recordings.";

// Only text: the limits and exit statuses named here are set elsewhere in the code, so a change to
// one of them needs a change here too.
const char kFooter[] =
    "Settings not given come from plexa.cfg in the current directory, else the defaults\n"
    "127.0.0.1, port 8291 and an interval of 1000 ms. The address may be a host name.\n"
    "A connect gives up when the agent has not answered within 10 s.\n"
    "'vexaro-cli COMMAND --help' shows a command's options.\n"
    "\n"
    "Exit status: 0 done; 1 failure (no connection, no answer, no report, bad file);\n"
    "2 bad command line or settings (also an unknown host name or a value in plexa.cfg\n"
    "that cannot be used); 3 the agent ended or stopped the recording early, or the\n"
    "capture replayed is damaged or cut off (the report is still written); 4 findings or\n"
    "compare found what --fail-on or --fail-on-regression names; 130 cut short before\n"
    "the work was done (record, watch and serve end with 0 on a signal).\n"
    "at: 2 also for a moment outside the recording; 1 for a folder without look-back\n"
    "data or a damaged chunk.";

// Accepts what strtod reads, exponents included, if it fills the whole text and lies from `low` to
// `high`. NaN fails both comparisons and is refused. `out` is written even when the answer is
// false, so a caller must not go on with it then.
bool ParseNumber(const std::string& text, double low, double high, double& out) {
    // strtod would read an empty text as 0 and stop at its terminating zero, which the test below
    // would take for a number.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod sets errno on overflow or underflow but does not clear it, so an earlier error would
    // otherwise refuse a good number.
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == 0 && out >= low && out <= high;
}

// Leaves `out` untouched on failure, unlike ParseNumber. The limits are longs, so a value between
// them fits the cast on platforms with a 32-bit long as well.
bool ParseWhole(const std::string& text, long low, long high, long& out) {
    std::int64_t value = 0;
    if (!ParseIntInRange(text, low, high, value))
        return false;
    out = static_cast<long>(value);
    return true;
}

// A whole number of bytes with an optional unit: B; KiB, MiB, GiB, TiB (or K, M, G, T)
// in powers of 1024; kB, MB, GB, TB in powers of 1000. Case does not matter; a space
// may stand between number and unit.
bool ParseByteSize(const std::string& text, std::uint64_t& out) {
    // "256MiB" gives three digits and the unit "mib", so 256 * 1,048,576 = 268,435,456. A sign, a
    // fraction or a leading space is refused, because the text must begin with a digit and what
    // follows the digits must be a known unit.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // Fifteen digits fit 64 bits with room to spare, so stoull below cannot throw for a number out
    // of range.
    if (digits == 0 || digits > 15)
        return false;
    std::string unit = text.substr(digits);
    // Only one space is dropped; a second one stays in the unit, which then matches nothing.
    if (!unit.empty() && unit.front() == ' ')
        unit.erase(0, 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (char& c : unit)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The letter alone is the binary unit: "1k" is 1,024 and "1kB" is 1,000.
    static const std::pair<const char*, std::uint64_t> kUnits[] = {
        {"", 1},
        {"b", 1},
        {"k", 1ull << 10},
        {"kib", 1ull << 10},
        {"kb", 1000ull},
        {"m", 1ull << 20},
        {"mib", 1ull << 20},
        {"mb", 1000000ull},
        {"g", 1ull << 30},
        {"gib", 1ull << 30},
        {"gb", 1000000000ull},
        {"t", 1ull << 40},
        {"tib", 1ull << 40},
        {"tb", 1000000000000ull},
    };
    const std::uint64_t number = std::stoull(text.substr(0, digits));
    for (const auto& [name, scale] : kUnits)
        if (unit == name) {
            // Divides instead of multiplying, since the product could already have wrapped. For
            // TiB the largest number is 16,777,215; one more would be 2^64 bytes.
            if (number > UINT64_MAX / scale)
                return false;
            out = number * scale;
            return true;
        }
    return false;
}

// HOST:PORT, split at the last colon; the port from `lowest_port` to 65535.
bool ParseHostPort(const std::string& text, long lowest_port, HOST_PORT& out) {
    // Splitting at the last colon leaves earlier ones in the host: "::1:80" gives the host "::1"
    // and port 80. A colon at the very start is refused because the host would be empty. `out`
    // changes only on success.
    const std::size_t colon = text.rfind(':');
    long port = 0;
    if (colon == std::string::npos || colon == 0 ||
        !ParseWhole(text.substr(colon + 1), lowest_port, 65535, port))
        return false;
    out.host = text.substr(0, colon);
    out.port = static_cast<std::uint16_t>(port);
    return true;
}

// Refuses `value` of an option with `sentence` when `usable` is false.
void Require(bool usable, const std::string& sentence) {
    // The sentence is built by the caller whether it is needed or not. Several callers parse
    // straight into the options inside the condition, so after a throw the options may hold a
    // refused value.
    if (!usable)
        throw COMMAND_LINE_ERROR(sentence);
}

// The command line's declarations: every command with its options, each declared once.
class COMMAND_LINE_OPTIONS {
public:
    // Extra words and a missing command are let through here so that Parse can refuse them in its
    // own words; two commands at once are not. The options are held by reference and must outlive
    // this object.
    explicit COMMAND_LINE_OPTIONS(CLI_OPTIONS& options) : o(options) {
        PrepareCommandLine(app);
        app.footer(kFooter);
        app.allow_extras();
        app.require_subcommand(0, 1);
        AddRecord();
        AddReplay();
        AddSnapshot();
        AddWatch();
        AddServe();
        AddFindings();
        AddCompare();
        AddFinish();
        AddAt();
        AddExport();
    }

    // Also true when only help was asked for; the command is then Help and the text to print is in
    // help_text.
    bool Parse(int argc, const char* const* argv, std::string& error);

private:
    // Ties a command to its declaration, so that Parse can tell which one was used. The pointer is
    // owned by `app` and lives as long as it does.
    struct COMMAND {
        CLI_COMMAND command;
        CLI::App* app;
    };

    // Every command has to be declared through here: one missing from `commands` would be parsed
    // but reported by Parse as unknown.
    CLI::App* Command(CLI_COMMAND command, const char* name, const char* description) {
        CLI::App* sub = app.add_subcommand(name, description);
        // A subcommand inherits its parent's footer, so without the empty one each command's help
        // would end with the long general text.
        sub->group("Commands")->footer("");
        // Unknown words are refused by Parse, naming the command.
        sub->allow_extras();
        commands.push_back({command, sub});
        return sub;
    }

    // Shared by record, snapshot and watch, which all write to the same two fields; that does no
    // harm, since one run has one command. The address is taken as it stands, without a check.
    void AddAgentAddress(CLI::App& command) {
        command.add_option("--address", o.address, "the agent's IPv4 address or host name")
            ->type_name("A");
        AddValueOption(command, "--port", "P", "the agent's TCP port, 1 to 65535",
                       [this](const std::string& value) {
                           // The number serves only the check; the options keep the port as text.
                           // AddInterval does the same.
                           long port = 0;
                           Require(ParseWhole(value, 1, 65535, port),
                                   "--port needs a number from 1 to 65535, not \"" + value + "\"");
                           o.port = value;
                       });
    }

    void AddInterval(CLI::App& command, const char* help) {
        AddValueOption(command, "--interval", "MS", help, [this](const std::string& value) {
            long interval = 0;
            Require(ParseWhole(value, 500, 86400000, interval),
                    "Interval must be between 500 and 86400000 ms (--interval " + value + ")");
            o.interval = value;
        });
    }

    void AddRecord() {
        CLI::App& record = *Command(CLI_COMMAND::Record, "record",
                                    "Records the agent into logs/[time]/ until the duration\n"
                                    "or sample count is reached, Ctrl-C is pressed or the\n"
                                    "agent disconnects; then writes the report and prints\n"
                                    "the path of its index.html.");
        AddAgentAddress(record);
        AddInterval(record, "the polling interval, 500 to 86400000 ms");
        AddValueOption(record, "--duration", "SECONDS", "stops after this many seconds",
                       [this](const std::string& value) {
                           // The lower limit is above zero because CheckCombinations reads a
                           // duration greater than 0 as given. The sample count starts at 1 for
                           // the same reason.
                           Require(ParseNumber(value, 0.001, 1e9, o.duration_seconds),
                                   "--duration needs a positive number of seconds, not \"" + value +
                                       "\"");
                       });
        AddValueOption(record, "--samples", "N", "stops after N samples",
                       [this](const std::string& value) {
                           Require(ParseWhole(value, 1, 1000000000, o.samples),
                                   "--samples needs a whole number from 1, not \"" + value + "\"");
                       });
    }

    void AddReplay() {
        CLI::App& replay = *Command(CLI_COMMAND::Replay, "replay",
                                    "Replays a capture file into a report and prints the\n"
                                    "path of its index.html.");
        // The file is not marked as required here; CheckCombinations reports a missing one.
        replay.add_option("file", o.file, "the capture file")->type_name("FILE.vxr");
    }

    void AddSnapshot() {
        CLI::App& snapshot = *Command(CLI_COMMAND::Snapshot, "snapshot",
                                      "Writes one snapshot of the process table and prints\n"
                                      "its file name.");
        AddAgentAddress(snapshot);
        snapshot.add_flag("--memory", o.memory, "adds each process's memory");
    }

    void AddWatch() {
        CLI::App& watch = *Command(CLI_COMMAND::Watch, "watch",
                                   "Shows the process table live; q or Ctrl-C ends it.");
        AddAgentAddress(watch);
        AddTableOptions(watch);
    }

    // Shared by watch and at, so both take the same thread and sort options.
    void AddTableOptions(CLI::App& command) {
        command.add_flag("--threads", o.threads, "adds thread rows");
        AddValueOption(command, "--sort", "MODE",
                       "name, cpu, avg-cpu or memory, each optionally followed by -desc",
                       [this](const std::string& value) {
                           // The result is stored before it is tested, so an unknown mode leaves
                           // -1 behind when Require throws.
                           o.sort_mode = ParseSortMode(value);
                           Require(o.sort_mode >= 0,
                                   "--sort needs name, cpu, avg-cpu or memory (optionally -desc), "
                                   "not \"" +
                                       value + "\"");
                       });
    }

    void AddAt() {
        CLI::App& at = *Command(CLI_COMMAND::At, "at",
                                "Prints the process table of a recording folder or a\n"
                                "capture file as it stood at WHEN: a device time\n"
                                "YYYY/MM/DD-hh:mm:ss[:mmm] as in log.csv, an offset\n"
                                "from the first sample, +SECONDS, +M:SS or +H:MM:SS,\n"
                                "or the Nth sample, #N.");
        // Both words land in one list, the recording first and the moment second, and RunAt reads
        // them by these positions.
        at.add_option("recording", o.folders, "the recording folder or capture file, and WHEN")
            ->type_name("FOLDER|CAPTURE WHEN");
        AddTableOptions(at);
        AddJson(at);
    }

    void AddServe() {
        CLI::App& serve = *Command(CLI_COMMAND::Serve, "serve",
                                   "Watches every agent given and serves their figures to\n"
                                   "Prometheus at http(s)://ADDR:PORT/metrics. An agent that\n"
                                   "drops is reconnected after 1 s, doubling to 30 s.\n"
                                   "With --remote-write it also pushes them to a\n"
                                   "remote-write receiver, a queue on disk bridging its\n"
                                   "outages. Records nothing; Ctrl-C or SIGTERM ends it,\n"
                                   "SIGHUP re-reads --agents-file and --web-config. Only\n"
                                   "in builds with prometheus-cpp (--remote-write:\n"
                                   "protobuf, snappy, curl).");
        AddValueOption(serve, "--agent", "HOST:PORT", "an agent to watch; once per agent",
                       [this](const std::string& value) { AddAgent(value); });
        AddValueOption(serve, "--agents-file", "FILE",
                       "more agents, one HOST:PORT a line with labels of its own\n"
                       "(site=plant-4); # starts a comment. Re-read on SIGHUP",
                       [this](const std::string& value) {
                           // An empty name is refused so that an empty agents_file can mean that
                           // the option was not given, as CheckCombinations reads it. The queue's
                           // folder and the --openmetrics file follow the same rule.
                           Require(!value.empty(), "--agents-file needs a file name");
                           o.agents_file = value;
                       });
        AddValueOption(serve, "--web-config", "FILE",
                       "TLS and basic authentication for every page, in the YAML\n"
                       "exporters use: tls_server_config (cert_file, key_file...)\n"
                       "and basic_auth_users (NAME: bcrypt hash). Re-read on SIGHUP",
                       [this](const std::string& value) {
                           Require(!value.empty(), "--web-config needs a file name");
                           o.web_config = value;
                       });
        AddValueOption(
            serve, "--listen", "ADDR:PORT|none",
            "where to serve /metrics (default 127.0.0.1:9464;\n"
            "port 0 picks a free one, printed on the first line);\n"
            "none: no endpoint, only --remote-write",
            [this](const std::string& value) {
                // "none" leaves the listen address as it was and only sets push_only, which
                // CheckCombinations accepts together with --remote-write alone.
                o.push_only = value == "none";
                if (o.push_only)
                    return;
                // ParseHostPort takes any text as the host, so the second test narrows it to an
                // IPv4 address; it must come second, as it reads the host the first has stored.
                // Port 0 is allowed here, unlike for --agent.
                Require(ParseHostPort(value, 0, o.listen) &&
                            ParseIPv4(o.listen.host.c_str()) != 0xFFFFFFFFu,
                        "--listen needs an IPv4 ADDR:PORT with a port from 0 to 65535, not \"" +
                            value + "\"");
            });
        AddInterval(serve, "the polling interval (default plexa.cfg's, else 1000 ms)");
        serve.add_flag("--threads", o.threads, "adds one series per thread");
        AddValueOption(serve, "--top", "N",
                       "exports of each device only the N highest processes by CPU\n"
                       "and the N highest by memory; the rest summed as name=\"other\"",
                       [this](const std::string& value) {
                           Require(ParseWhole(value, 1, 1000000, o.top),
                                   "--top needs a whole number from 1, not \"" + value + "\"");
                       });
        AddValueOption(
            serve, "--remote-write", "URL",
            "also pushes every series to this Prometheus remote-write\n"
            "receiver (http:// or https://), through a queue on disk",
            [this](const std::string& value) {
                Require(value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0,
                        "--remote-write needs an http:// or https:// URL, not \"" + value + "\"");
                o.remote_write = value;
            });
        AddValueOption(serve, "--remote-write-queue", "DIR",
                       "the queue's folder, kept across restarts (default\n"
                       "$STATE_DIRECTORY/remote-write, else\n"
                       "~/.local/state/vexaro/remote-write)",
                       [this](const std::string& value) {
                           Require(!value.empty(), "--remote-write-queue needs a folder");
                           o.remote_write_queue = value;
                       });
        AddValueOption(serve, "--remote-write-queue-size", "SIZE",
                       "at most this much on disk (default 256MiB; KiB, MiB, GiB\n"
                       "or kB, MB, GB); past it the oldest samples are dropped",
                       [this](const std::string& value) {
                           // The least size is 1,048,576 bytes, so "1MiB" passes while "1MB",
                           // being 1,000,000 bytes, is refused.
                           Require(ParseByteSize(value, o.remote_write_queue_bytes) &&
                                       o.remote_write_queue_bytes >= (1u << 20),
                                   "--remote-write-queue-size needs a size of 1MiB or more "
                                   "(such as 256MiB), not \"" +
                                       value + "\"");
                       });
    }

    void AddAgent(const std::string& value) {
        HOST_PORT agent;
        Require(ParseHostPort(value, 1, agent),
                "--agent needs HOST:PORT with a port from 1 to 65535, not \"" + value + "\"");
        for (const HOST_PORT& given : o.agents)
            Require(given.host != agent.host || given.port != agent.port,
                    "--agent " + value + " is given twice");
        o.agents.push_back(agent);
    }

    // Declared for at, findings and compare; after another command --json is a left-over word,
    // which CheckLeftOver refuses.
    void AddJson(CLI::App& command) {
        command.add_flag("--json", o.json, "prints JSON instead of a table");
    }

    void AddFindings() {
        CLI::App& findings = *Command(CLI_COMMAND::Findings, "findings",
                                      "Recomputes the findings of a recording folder\n"
                                      "(memory_growth, cpu_hog, restart, thread_growth) and\n"
                                      "prints them as a table or as findings.json.");
        // A list although one folder is wanted: a second folder is gathered too, and CheckLeftOver
        // can then name it in its message.
        findings.add_option("folder", o.folders, "the recording folder")->type_name("FOLDER");
        AddJson(findings);
        AddValueOption(findings, "--fail-on", "KIND[,KIND]",
                       "exit status 4 when a finding of a named kind was made",
                       [this](const std::string& value) { AddFailOn(value); });
    }

    void AddFinish() {
        CLI::App& finish = *Command(CLI_COMMAND::Finish, "finish",
                                    "Finishes a recording folder left unfinished (the\n"
                                    "program killed, the power gone): merges its logs, writes\n"
                                    "its report and findings, and prints the path of its\n"
                                    "index.html.");
        finish.add_option("folder", o.folders, "the recording folder")->type_name("FOLDER");
    }

    void AddExport() {
        // Neither the folder nor --openmetrics is marked as required here; CheckCombinations asks
        // for both.
        CLI::App& exporting = *Command(CLI_COMMAND::Export, "export",
                                       "Writes a recording folder's series with their time\n"
                                       "stamps as OpenMetrics text, for 'promtool tsdb\n"
                                       "create-blocks-from openmetrics FILE DIR'.");
        exporting.add_option("folder", o.folders, "the recording folder")->type_name("FOLDER");
        AddValueOption(exporting, "--openmetrics", "FILE", "the file to write",
                       [this](const std::string& value) {
                           Require(!value.empty(), "--openmetrics needs a file name");
                           o.openmetrics = value;
                       });
    }

    // Splits the value at its commas and refuses it at the first unknown kind. A kind named twice
    // is stored twice.
    void AddFailOn(const std::string& value) {
        // The end itself is still a valid start, so that "restart," yields an empty last kind and
        // is refused, as is an empty value. For "cpu_hog,restart" the starts are 0 and 8; the next
        // would be 16, past the length of 15, and the loop ends.
        for (std::size_t at = 0; at <= value.size();) {
            std::size_t comma = value.find(',', at);
            if (comma == std::string::npos)
                comma = value.size();
            const std::string kind = value.substr(at, comma - at);
            bool known = false;
            for (const char* name : kFindingKinds)
                known = known || kind == name;
            // The kinds are spelled out in this sentence apart from kFindingKinds, which does the
            // test, so a new kind has to be added in both places.
            Require(known, "--fail-on needs kinds among memory_growth, cpu_hog, restart and "
                           "thread_growth, not \"" +
                               kind + "\"");
            o.fail_on.push_back(kind);
            at = comma + 1;
        }
    }

    void AddCompare() {
        CLI::App& compare = *Command(CLI_COMMAND::Compare, "compare",
                                     "Compares two recording folders by process name: CPU,\n"
                                     "memory, threads and the change from A to B, the\n"
                                     "largest first.");
        compare.add_option("folders", o.folders, "the two recording folders")->type_name("A B");
        AddJson(compare);
        AddValueOption(compare, "--html", "FILE",
                       "writes the curves of the largest changes overlaid",
                       [this](const std::string& value) {
                           Require(!value.empty(), "--html needs a file name");
                           o.html = value;
                       });
        AddValueOption(compare, "--fail-on-regression", "PERCENT",
                       "exit status 4 when a name's average CPU or peak memory grew by\n"
                       "more than PERCENT",
                       [this](const std::string& value) {
                           // Zero is allowed as a threshold, so a percentage of 0 must not be read
                           // as "not given".
                           Require(ParseNumber(value, 0, 1e9, o.fail_on_regression),
                                   "--fail-on-regression needs a percentage from 0, not \"" +
                                       value + "\"");
                       });
    }

    // The command's words that name none of its options: its folders, or unknown.
    bool CheckLeftOver(const COMMAND& chosen, std::string& error) const;
    bool CheckCombinations(std::string& error) const;

    // The caller's options, written by the callbacks during parsing. The callbacks hold `this`, so
    // the object must stay where it was built until Parse is done.
    CLI_OPTIONS& o;
    CLI::App app{kDescription, "vexaro-cli"};
    std::vector<COMMAND> commands;
};

// Call it after construction, with at least one word after the program's name. On false, `error`
// holds the sentence to show and the options may be partly filled.
bool COMMAND_LINE_OPTIONS::Parse(int argc, const char* const* argv, std::string& error) {
    std::string text;
    switch (ParseCommandLine(app, argc, argv, text)) {
    case COMMAND_LINE::Parsed:
        break;
    // Returns before the checks below, so the help of a command can be shown without the folders
    // or options it would otherwise need.
    case COMMAND_LINE::Print:
        o.command = CLI_COMMAND::Help;
        o.help_text = text;
        return true;
    case COMMAND_LINE::MissingValue:
        error = text + " needs a value";
        return false;
    case COMMAND_LINE::Refused:
        error = text;
        return false;
    }
    // parsed() is true for the command that stood on the line; at most one can, by the limit set
    // in the constructor.
    const auto chosen = std::find_if(commands.begin(), commands.end(),
                                     [](const COMMAND& c) { return c.app->parsed(); });
    // The command comes first: a word before it is no command.
    if (chosen == commands.end() || app.remaining_size() > 0) {
        // argv[1] is there because ParseCliOptions has already turned away a line without words.
        error = "unknown command \"" + std::string(argv[1]) + "\"";
        return false;
    }
    // Stored before the two checks, since both read it. The second runs only if the first passes,
    // so the first sentence is not overwritten.
    o.command = chosen->command;
    return CheckLeftOver(*chosen, error) && CheckCombinations(error);
}

// Refuses what is too much: first words that nothing declared, then folders beyond the command's
// number. Too few folders are left to CheckCombinations.
bool COMMAND_LINE_OPTIONS::CheckLeftOver(const COMMAND& chosen, std::string& error) const {
    const std::string name = chosen.app->get_name();
    const std::vector<std::string> left = chosen.app->remaining();
    if (!left.empty()) {
        error = "\"" + left.front() + "\" is not an option of " + name;
        return false;
    }
    // The commands that get 0 here declare no folder list, so theirs stays empty.
    const std::size_t wanted =
        o.command == CLI_COMMAND::Findings || o.command == CLI_COMMAND::Finish ||
                o.command == CLI_COMMAND::Export
            ? 1
        : o.command == CLI_COMMAND::Compare || o.command == CLI_COMMAND::At ? 2
                                                                            : 0;
    if (o.folders.size() > wanted) {
        // The list is longer than `wanted`, so this entry exists and is the first one too many:
        // for "compare A B C" it is C.
        error = "\"" + o.folders[wanted] + "\": " + name + " takes " +
                (o.command == CLI_COMMAND::At ? "a folder or capture file and a moment"
                 : wanted == 1                ? "one folder"
                                              : "two folders");
        return false;
    }
    return true;
}

// Checks what no single option can see: options that exclude or need each other, and words that
// are missing. The queue's size has no empty value, so it counts as given when it differs from 256
// MiB; another default has to be changed here as well.
bool COMMAND_LINE_OPTIONS::CheckCombinations(std::string& error) const {
    // One chain, so only the first broken rule is reported. This test names no command because
    // record alone declares the two options; elsewhere both keep their defaults.
    if (o.duration_seconds > 0 && o.samples > 0)
        error = "give either --duration or --samples, not both";
    else if (o.command == CLI_COMMAND::Findings && o.folders.size() != 1)
        error = "findings needs a recording folder";
    else if (o.command == CLI_COMMAND::Finish && o.folders.size() != 1)
        error = "finish needs a recording folder";
    else if (o.command == CLI_COMMAND::Export && o.folders.size() != 1)
        error = "export needs a recording folder";
    else if (o.command == CLI_COMMAND::Export && o.openmetrics.empty())
        error = "export needs --openmetrics FILE";
    else if (o.command == CLI_COMMAND::Compare && o.folders.size() != 2)
        error = "compare needs two recording folders";
    else if (o.command == CLI_COMMAND::Serve && o.agents.empty() && o.agents_file.empty())
        error = "serve needs at least one --agent HOST:PORT or an --agents-file";
    else if (o.command == CLI_COMMAND::Serve && o.push_only && o.remote_write.empty())
        error =
            "--listen none needs --remote-write URL: serve would have nowhere to put the figures";
    else if (o.command == CLI_COMMAND::Serve && o.remote_write.empty() &&
             (!o.remote_write_queue.empty() ||
              o.remote_write_queue_bytes != (std::uint64_t{256} << 20)))
        error = "--remote-write-queue and --remote-write-queue-size need --remote-write URL";
    else if (o.command == CLI_COMMAND::At && o.folders.size() != 2)
        error = "at needs a recording folder or capture file and a moment";
    else if (o.command == CLI_COMMAND::Replay && o.file.empty())
        error = "replay needs a capture file";
    // The answer is read from `error` itself, so it must be empty when Parse is called.
    return error.empty();
}

} // namespace

// Gives twice the name's place in the list, plus 1 for descending: name is 0, name-desc 1, avg-cpu
// 4 and memory-desc 7. The whole text must match, case included; anything else gives -1. The order
// of the names is therefore part of the meaning of the numbers.
int ParseSortMode(const std::string& text) {
    const char* const names[] = {"name", "cpu", "avg-cpu", "memory"};
    for (int i = 0; i < 4; ++i) {
        if (text == names[i])
            return 2 * i;
        if (text == std::string(names[i]) + "-desc")
            return 2 * i + 1;
    }
    return -1;
}

bool ParseCliOptions(int argc, const char* const* argv, CLI_OPTIONS& o, std::string& error) {
    // Starts from the defaults, so that nothing of an earlier call remains; agents, folders and
    // kinds are appended to and would otherwise pile up.
    o = CLI_OPTIONS();
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    // Copies the pointers, not the texts, because a word may be replaced below and the caller's
    // array is const.
    std::vector<const char*> words(argv, argv + argc);
    // Only the first word is treated so: "help record" is parsed as "--help record".
    if (std::string(words[1]) == "help")
        words[1] = "--help";
    // The declarations live for this call only; the results stay in the caller's options.
    COMMAND_LINE_OPTIONS line(o);
    return line.Parse(argc, words.data(), error);
}
