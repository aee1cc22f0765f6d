#include "options.h"

#include "base/int_in_range.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

const char kSimHead[] =
    "Usage: tarvik-sim [options]\n"
    "       tarvik-sim --write-capture FILE --steps N [--seed N] [options]\n"
    "\n"
    "A monitoring agent that speaks the agent protocol: it serves a simulated device\n"
    "(or this Linux machine) to Vexaro clients over TCP.\n"
    "\n";

const char kAgentHead[] =
    "Usage: tarvik [options]\n"
    "       tarvik --write-capture FILE --steps N [options]\n"
    "\n"
    "The monitoring agent for Linux machines: it serves this machine's processes,\n"
    "threads and memory, read from /proc, to Vexaro clients over TCP.\n"
    "\n";

const char kNetwork[] =
    "Network:\n"
    "  --address A              listen on IPv4 address A (default 127.0.0.1)\n"
    "  --port N                 TCP port (default 8291; 0 picks a free port)\n"
    "  --max-clients N          clients served at once (default 4)\n"
    "  --protocol-version N     version sent in REC_VERSION_INFO (default 200)\n";

const char kSimSource[] =
    "Source:\n"
    "  --source sim|proc        simulated device (default) or this machine's /proc\n"
    "  --seed N                 seed of the simulated device (default 1)\n"
    "  --processes N            processes of the simulated device (default 25)\n"
    "  --threads-per-process M  threads of each process (default: varied)\n"
    "  --allow-control          let clients signal and re-prioritise real processes\n"
    "                           (proc source; only what this user may do). Without it\n"
    "                           the proc source changes nothing and writes no file:\n"
    "                           control, reset and restart commands are refused.\n";

const char kAgentControl[] =
    "Control:\n"
    "  --allow-control          let clients signal and re-prioritise processes (only\n"
    "                           what this user may do). Without it the agent changes\n"
    "                           nothing and writes no file: control, reset and restart\n"
    "                           commands are refused.\n";

const char kControlTail[] =
    "                           Any client that can connect may use it, unauthenticated\n"
    "                           (as root: on any process); a warning is printed.\n"
    "  --allow-remote-control   allow --allow-control with an --address other than\n"
    "                           loopback (127.x.x.x); refused without this\n";

const char kFiles[] =
    "Files:\n"
    "  --capture-dir DIR        where capture files go (default: current directory)\n"
    "  --capture-limit MIB      a capture file a client starts (--allow-control) stops\n"
    "                           before it passes MIB mebibytes (default 64)\n"
    "  --log FILE               append one line per client record, and events, to FILE\n"
    "  --write-capture FILE     write a capture file of --steps N samples and exit\n"
    "  --steps N                number of samples for --write-capture\n"
    "  --help                   show this text\n";

// 127.0.0.0/8, written as inet_pton reads it. Anything else, malformed included, is not.
bool IsLoopback(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

bool ParseNumber(const char* text, long long low, long long high, long long& out) {
    std::int64_t value = 0;
    if (!text || !ParseIntInRange(text, low, high, value))
        return false;
    out = value;
    return true;
}

struct Parser {
    Program program;
    int argc;
    const char* const* argv;
    int index = 1;
    std::string& error;

    const char* Value(const char* option) {
        if (index + 1 >= argc) {
            error = std::string("option ") + option + " needs a value";
            return nullptr;
        }
        return argv[++index];
    }

    bool Number(const char* option, long long low, long long high, long long& out) {
        const char* text = Value(option);
        if (!text)
            return false;
        if (!ParseNumber(text, low, high, out)) {
            error = std::string("option ") + option + ": \"" + text + "\" is not a number from " +
                    std::to_string(low) + " to " + std::to_string(high);
            return false;
        }
        return true;
    }

    bool Text(const char* option, std::string& out) {
        const char* text = Value(option);
        if (text)
            out = text;
        return text != nullptr;
    }
};

bool IsSimOnly(const std::string& arg) {
    return arg == "--source" || arg == "--seed" || arg == "--processes" ||
           arg == "--threads-per-process";
}

bool ParseOne(Parser& p, const std::string& arg, Options& o) {
    long long n = 0;
    bool ok = true;
    if (arg == "--help" || arg == "-h") {
        o.help = true;
    } else if (arg == "--address") {
        ok = p.Text("--address", o.server.address);
    } else if (arg == "--port") {
        ok = p.Number("--port", 0, 65535, n) && (o.server.port = std::uint16_t(n), true);
    } else if (arg == "--max-clients") {
        ok = p.Number("--max-clients", 1, 1000, n) && (o.server.max_clients = int(n), true);
    } else if (arg == "--protocol-version") {
        ok = p.Number("--protocol-version", 0, 0xFFFFFFFFll, n) &&
             (o.agent.protocol_version = std::uint32_t(n), true);
    } else if (p.program == Program::kAgent && IsSimOnly(arg)) {
        p.error = "unknown option \"" + arg + "\" (simulated devices are tarvik-sim's)";
        ok = false;
    } else if (arg == "--source") {
        ok = p.Text("--source", o.source);
        if (ok && o.source != "sim" && o.source != "proc") {
            p.error = "option --source: \"" + o.source + "\" is neither sim nor proc";
            ok = false;
        }
    } else if (arg == "--seed") {
        ok =
            p.Number("--seed", 0, 0x7FFFFFFFFFFFFFFFll, n) && (o.sim.seed = std::uint64_t(n), true);
    } else if (arg == "--processes") {
        ok = p.Number("--processes", 1, 10000, n) && (o.sim.processes = int(n), true);
    } else if (arg == "--threads-per-process") {
        ok = p.Number("--threads-per-process", 1, 1000, n) &&
             (o.sim.threads_per_process = int(n), true);
    } else if (arg == "--allow-control") {
        o.allow_control = true;
    } else if (arg == "--allow-remote-control") {
        o.allow_remote_control = true;
    } else if (arg == "--capture-dir") {
        ok = p.Text("--capture-dir", o.agent.capture_dir);
    } else if (arg == "--capture-limit") {
        ok = p.Number("--capture-limit", 1, 1'000'000, n) &&
             (o.agent.capture_limit = std::uint64_t(n) << 20, true);
    } else if (arg == "--log") {
        ok = p.Text("--log", o.log_path);
    } else if (arg == "--write-capture") {
        ok = p.Text("--write-capture", o.write_capture);
    } else if (arg == "--steps") {
        ok = p.Number("--steps", 0, 100'000'000, n) && (o.steps = long(n), true);
    } else {
        p.error = "unknown option \"" + arg + "\"";
        ok = false;
    }
    return ok;
}

} // namespace

const char* ProgramName(Program program) {
    return program == Program::kAgent ? "tarvik" : "tarvik-sim";
}

bool ParseOptions(Program program, int argc, const char* const* argv, Options& options,
                  std::string& error) {
    if (program == Program::kAgent)
        options.source = "proc";
    Parser parser{program, argc, argv, 1, error};
    for (; parser.index < argc; ++parser.index)
        if (!ParseOne(parser, argv[parser.index], options))
            return false;
    if (!options.write_capture.empty() && options.steps < 0) {
        error = "--write-capture needs --steps N";
        return false;
    }
    if (options.write_capture.empty() && options.steps >= 0) {
        error = "--steps only goes with --write-capture";
        return false;
    }
    if (options.allow_control && !options.allow_remote_control &&
        !IsLoopback(options.server.address)) {
        error = "--allow-control with --address " + options.server.address +
                " would let other machines control this one; add --allow-remote-control to "
                "mean it";
        return false;
    }
    return true;
}

std::string UsageText(Program program) {
    if (program == Program::kAgent)
        return std::string(kAgentHead) + kNetwork + kAgentControl + kControlTail + kFiles;
    return std::string(kSimHead) + kNetwork + kSimSource + kControlTail + kFiles;
}
