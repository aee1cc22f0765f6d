#include "cli_options.h"

#include "agent/socket.h"
#include "base/int_in_range.h"
#include "findings/findings.h"

#include <cerrno>
#include <cstdlib>

namespace {

const char kUsage[] =
    "Usage: vexaro-cli COMMAND [options]\n"
    "\n"
    "Commands:\n"
    "  record   [--address A] [--port P] [--interval MS] [--duration SECONDS | --samples N]\n"
    "           Records the agent into logs/[time]/ until the duration or sample count is\n"
    "           reached, Ctrl-C is pressed or the agent disconnects; then writes the report\n"
    "           and prints the path of its index.html.\n"
    "  replay   FILE.vxr\n"
    "           Replays a capture file into a report and prints the path of index.html.\n"
    "  snapshot [--address A] [--port P] [--memory]\n"
    "           Writes one snapshot of the process table and prints its file name.\n"
    "  watch    [--address A] [--port P] [--threads] [--sort MODE]\n"
    "           Shows the process table live; q or Ctrl-C ends it. --threads adds thread\n"
    "           rows. MODE is name, cpu, avg-cpu or memory, each optionally followed by -desc.\n"
    "  serve    --agent HOST:PORT [--agent HOST:PORT ...] [--listen ADDR:PORT]\n"
    "           [--interval MS] [--threads]\n"
    "           Watches every agent given and serves their figures to Prometheus at\n"
    "           http://ADDR:PORT/metrics (default 127.0.0.1:9464; port 0 picks a free one,\n"
    "           printed on the first line). An agent that drops is reconnected after 1 s,\n"
    "           doubling to 30 s. --interval defaults to plexa.cfg's, else 1000 ms;\n"
    "           --threads adds one series per thread. Records nothing; Ctrl-C or SIGTERM\n"
    "           ends it. Only in builds with prometheus-cpp.\n"
    "  findings FOLDER [--json] [--fail-on KIND[,KIND]]\n"
    "           Recomputes the findings of a recording folder (memory_growth, cpu_hog,\n"
    "           restart, thread_growth) and prints them as a table or as findings.json.\n"
    "           --fail-on: exit status 4 when a finding of a named kind was made.\n"
    "  compare  A B [--json] [--html FILE] [--fail-on-regression PERCENT]\n"
    "           Compares two recording folders by process name: CPU, memory, threads and\n"
    "           the change from A to B, the largest first; --html writes the curves of the\n"
    "           largest changes overlaid; exit status 4 when a name's average CPU or peak\n"
    "           memory grew by more than PERCENT.\n"
    "\n"
    "Settings not given come from plexa.cfg in the current directory, else the defaults\n"
    "127.0.0.1, port 8291 and an interval of 1000 ms. The address may be a host name.\n"
    "A connect gives up when the agent has not answered within 10 s.\n"
    "\n"
    "Exit status: 0 done; 1 failure (no connection, no answer, no report, bad file);\n"
    "2 bad command line or settings (also an unknown host name or a value in plexa.cfg\n"
    "that cannot be used); 3 the agent ended or stopped the recording early (the report\n"
    "is still written); 4 findings or compare found what --fail-on or\n"
    "--fail-on-regression names; 130 interrupted before anything was written.\n";

struct COMMAND_NAME {
    const char* name;
    CLI_COMMAND command;
};

const COMMAND_NAME kCommands[] = {
    {"record", CLI_COMMAND::Record},     {"replay", CLI_COMMAND::Replay},
    {"snapshot", CLI_COMMAND::Snapshot}, {"watch", CLI_COMMAND::Watch},
    {"serve", CLI_COMMAND::Serve},       {"findings", CLI_COMMAND::Findings},
    {"compare", CLI_COMMAND::Compare}};

bool ParseNumber(const std::string& text, double low, double high, double& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == 0 && out >= low && out <= high;
}

bool ParseWhole(const std::string& text, long low, long high, long& out) {
    std::int64_t value = 0;
    if (!ParseIntInRange(text, low, high, value))
        return false;
    out = static_cast<long>(value);
    return true;
}

// HOST:PORT, split at the last colon; the port from `lowest_port` to 65535.
bool ParseHostPort(const std::string& text, long lowest_port, HOST_PORT& out) {
    const std::size_t colon = text.rfind(':');
    long port = 0;
    if (colon == std::string::npos || colon == 0 ||
        !ParseWhole(text.substr(colon + 1), lowest_port, 65535, port))
        return false;
    out.host = text.substr(0, colon);
    out.port = static_cast<std::uint16_t>(port);
    return true;
}

bool Allowed(CLI_COMMAND command, const std::string& option) {
    const bool reads = command == CLI_COMMAND::Findings || command == CLI_COMMAND::Compare;
    if (option == "--json")
        return reads;
    if (option == "--fail-on")
        return command == CLI_COMMAND::Findings;
    if (option == "--html" || option == "--fail-on-regression")
        return command == CLI_COMMAND::Compare;
    const bool connects = command != CLI_COMMAND::Replay && command != CLI_COMMAND::Serve && !reads;
    if (option == "--address" || option == "--port")
        return connects;
    if (option == "--interval")
        return command == CLI_COMMAND::Record || command == CLI_COMMAND::Serve;
    if (option == "--duration" || option == "--samples")
        return command == CLI_COMMAND::Record;
    if (option == "--threads")
        return command == CLI_COMMAND::Watch || command == CLI_COMMAND::Serve;
    if (option == "--agent" || option == "--listen")
        return command == CLI_COMMAND::Serve;
    if (option == "--memory")
        return command == CLI_COMMAND::Snapshot;
    if (option == "--sort")
        return command == CLI_COMMAND::Watch;
    return false;
}

bool TakesValue(const std::string& option) {
    return option != "--threads" && option != "--memory" && option != "--json";
}

bool ApplyValue(const std::string& option, const std::string& value, CLI_OPTIONS& o,
                std::string& error) {
    long whole = 0;
    if (option == "--address") {
        o.address = value;
    } else if (option == "--port") {
        if (!ParseWhole(value, 1, 65535, whole)) {
            error = "--port needs a number from 1 to 65535, not \"" + value + "\"";
            return false;
        }
        o.port = value;
    } else if (option == "--interval") {
        if (!ParseWhole(value, 500, 86400000, whole)) {
            error = "Interval must be between 500 and 86400000 ms (--interval " + value + ")";
            return false;
        }
        o.interval = value;
    } else if (option == "--duration") {
        if (!ParseNumber(value, 0.001, 1e9, o.duration_seconds)) {
            error = "--duration needs a positive number of seconds, not \"" + value + "\"";
            return false;
        }
    } else if (option == "--samples") {
        if (!ParseWhole(value, 1, 1000000000, o.samples)) {
            error = "--samples needs a whole number from 1, not \"" + value + "\"";
            return false;
        }
    } else if (option == "--fail-on") {
        for (std::size_t at = 0; at <= value.size();) {
            std::size_t comma = value.find(',', at);
            if (comma == std::string::npos)
                comma = value.size();
            const std::string kind = value.substr(at, comma - at);
            bool known = false;
            for (const char* name : kFindingKinds)
                known = known || kind == name;
            if (!known) {
                error = "--fail-on needs kinds among memory_growth, cpu_hog, restart and "
                        "thread_growth, not \"" +
                        kind + "\"";
                return false;
            }
            o.fail_on.push_back(kind);
            at = comma + 1;
        }
    } else if (option == "--html") {
        if (value.empty()) {
            error = "--html needs a file name";
            return false;
        }
        o.html = value;
    } else if (option == "--fail-on-regression") {
        if (!ParseNumber(value, 0, 1e9, o.fail_on_regression)) {
            error = "--fail-on-regression needs a percentage from 0, not \"" + value + "\"";
            return false;
        }
    } else if (option == "--agent") {
        HOST_PORT agent;
        if (!ParseHostPort(value, 1, agent)) {
            error = "--agent needs HOST:PORT with a port from 1 to 65535, not \"" + value + "\"";
            return false;
        }
        for (const HOST_PORT& given : o.agents) {
            if (given.host == agent.host && given.port == agent.port) {
                error = "--agent " + value + " is given twice";
                return false;
            }
        }
        o.agents.push_back(agent);
    } else if (option == "--listen") {
        if (!ParseHostPort(value, 0, o.listen) || ParseIPv4(o.listen.host.c_str()) == 0xFFFFFFFFu) {
            error = "--listen needs an IPv4 ADDR:PORT with a port from 0 to 65535, not \"" + value +
                    "\"";
            return false;
        }
    } else if (option == "--sort") {
        o.sort_mode = ParseSortMode(value);
        if (o.sort_mode < 0) {
            error = "--sort needs name, cpu, avg-cpu or memory (optionally -desc), not \"" + value +
                    "\"";
            return false;
        }
    }
    return true;
}

bool ParseCommand(const std::string& word, CLI_OPTIONS& o, std::string& error) {
    if (word == "--help" || word == "-h" || word == "help") {
        o.command = CLI_COMMAND::Help;
        return true;
    }
    for (const COMMAND_NAME& c : kCommands) {
        if (word == c.name) {
            o.command = c.command;
            return true;
        }
    }
    error = "unknown command \"" + word + "\"";
    return false;
}

} // namespace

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
    o = CLI_OPTIONS();
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    if (!ParseCommand(argv[1], o, error))
        return false;
    for (int i = 2; i < argc && o.command != CLI_COMMAND::Help; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h") {
            o.command = CLI_COMMAND::Help;
        } else if (word.rfind("--", 0) != 0 && o.command == CLI_COMMAND::Replay && o.file.empty()) {
            o.file = word;
        } else if (word.rfind("--", 0) != 0 &&
                   (o.command == CLI_COMMAND::Findings || o.command == CLI_COMMAND::Compare)) {
            const std::size_t wanted = o.command == CLI_COMMAND::Findings ? 1 : 2;
            if (o.folders.size() == wanted) {
                error = "\"" + word + "\": " + argv[1] + " takes " +
                        (wanted == 1 ? "one folder" : "two folders");
                return false;
            }
            o.folders.push_back(word);
        } else if (!Allowed(o.command, word)) {
            error = "\"" + word + "\" is not an option of " + argv[1];
            return false;
        } else if (word == "--json") {
            o.json = true;
        } else if (!TakesValue(word)) {
            (word == "--threads" ? o.threads : o.memory) = true;
        } else if (i + 1 >= argc) {
            error = word + " needs a value";
            return false;
        } else if (!ApplyValue(word, argv[++i], o, error)) {
            return false;
        }
    }
    if (o.duration_seconds > 0 && o.samples > 0) {
        error = "give either --duration or --samples, not both";
        return false;
    }
    if (o.command == CLI_COMMAND::Findings && o.folders.size() != 1) {
        error = "findings needs a recording folder";
        return false;
    }
    if (o.command == CLI_COMMAND::Compare && o.folders.size() != 2) {
        error = "compare needs two recording folders";
        return false;
    }
    if (o.command == CLI_COMMAND::Serve && o.agents.empty()) {
        error = "serve needs at least one --agent HOST:PORT";
        return false;
    }
    if (o.command == CLI_COMMAND::Replay && o.file.empty()) {
        error = "replay needs a capture file";
        return false;
    }
    return true;
}

const char* CliUsage() {
    return kUsage;
}
