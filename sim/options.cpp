/*
 * Turns the command line of either program into an Options. ParseOptions registers the options the
 * program knows on a CLI::App, and their callbacks write straight into the caller's Options while
 * ParseCommandLine runs, so a field whose option is not given keeps the value it came with.
 * Callbacks reject a bad value by throwing COMMAND_LINE_ERROR, whereas ParseOptions reports what
 * it finds by returning false with a sentence in `error`. Leftover words are judged after parsing,
 * and rules that span several options come last, once all values are final.
 */
#include "options.h"

#include "agent/socket.h"
#include "base/command_line.h"
#include "base/int_in_range.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

const char kSimDescription[] =
    "A monitoring agent that speaks the agent protocol: it serves a simulated device\n"
    "(or this Linux machine) to Vexaro clients over TCP. With --write-capture FILE\n"
    "--steps N it writes a capture file instead and exits.";

const char kAgentDescription[] =
    "The monitoring agent for Linux machines: it serves this machine's processes,\n"
    "threads and memory, read from /proc, to Vexaro clients over TCP. With\n"
    "--write-capture FILE --steps N it writes a capture file instead and exits.";

// Ends with a newline, as kAgentControl does, because AddControl appends kControlTail directly to
// it.
const char kSimControl[] = "let clients signal and re-prioritise real processes\n"
                           "(proc source; only what this user may do). Without it\n"
                           "the proc source changes nothing and writes no file:\n"
                           "control, reset and restart commands are refused.\n";

const char kAgentControl[] = "let clients signal and re-prioritise processes (only\n"
                             "what this user may do). Without it the agent changes\n"
                             "nothing and writes no file: control, reset and restart\n"
                             "commands are refused.\n";

const char kControlTail[] = "Any client that can connect may use it, unauthenticated\n"
                            "(as root: on any process); a warning is printed.";

// 127.0.0.0/8, written as inet_pton reads it. Anything else, malformed included, is not.
bool IsLoopback(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

// The dotted IPv4 address to listen on, from an address or a host name, as vexaro-cli
// takes its agents'.
std::string ListenAddress(const std::string& name) {
    if (name.empty())
        throw COMMAND_LINE_ERROR("option --address needs an address or a host name");
    // A colon cannot occur in an IPv4 address or a host name. Catching it before the lookup gives
    // an error that names the real reason instead of "unknown host".
    if (name.find(':') != std::string::npos)
        throw COMMAND_LINE_ERROR("option --address: \"" + name +
                                 "\" is an IPv6 address; the agent speaks IPv4 only");
    std::uint32_t address = 0;
    // Any code but 0 is a failure, and SocketResolveErrorText puts it into words.
    if (const int code = SocketResolveIPv4(name.c_str(), address))
        throw COMMAND_LINE_ERROR("option --address: unknown host \"" + name +
                                 "\": " + SocketResolveErrorText(code));
    char text[INET_ADDRSTRLEN] = {};
    in_addr parsed{};
    // Stored without conversion: SocketResolveIPv4 delivers the address in network byte order, as
    // in_addr and inet_ntop use it.
    parsed.s_addr = address;
    inet_ntop(AF_INET, &parsed, text, sizeof text);
    return text;
}

// False for null text, for text that is no number and for one out of range; `out` is then left
// untouched.
bool ParseNumber(const char* text, long long low, long long high, long long& out) {
    // A separate variable, because std::int64_t may be `long`, and a reference to it could not
    // bind to a `long long`.
    std::int64_t value = 0;
    if (!text || !ParseIntInRange(text, low, high, value))
        return false;
    out = value;
    return true;
}

// An option of a whole number from `low` to `high`, handed to `store`.
CLI::Option* AddNumber(CLI::App& app, const std::string& name, const std::string& value,
                       long long low, long long high, const std::string& help,
                       std::function<void(long long)> store) {
    // Captures by value: the callback runs during parsing, after AddNumber has returned, when
    // references to its parameters would dangle.
    return AddValueOption(app, name, value, help, [=](const std::string& text) {
        long long n = 0;
        // The range is checked before `store` runs, so the narrowing casts in the callers lose
        // nothing. Port 65536, for example, is refused here rather than wrapping to 0.
        if (!ParseNumber(text.c_str(), low, high, n))
            throw COMMAND_LINE_ERROR("option " + name + ": \"" + text + "\" is not a number from " +
                                     std::to_string(low) + " to " + std::to_string(high));
        store(n);
    });
}

// The callbacks hold a reference to `o`, so it must outlive the parsing. The same goes for the
// other Add functions.
void AddNetwork(CLI::App& app, Options& o) {
    AddValueOption(app, "--address", "A",
                   "listen on IPv4 address or host name A (default 127.0.0.1)",
                   [&o](const std::string& name) { o.server.address = ListenAddress(name); })
        ->group("Network");
    AddNumber(app, "--port", "N", 0, 65535, "TCP port (default 8291; 0 picks a free port)",
              [&o](long long n) { o.server.port = std::uint16_t(n); })
        ->group("Network");
    AddNumber(app, "--max-clients", "N", 1, 1000, "clients served at once (default 4)",
              [&o](long long n) { o.server.max_clients = int(n); })
        ->group("Network");
    AddNumber(app, "--protocol-version", "N", 0, 0xFFFFFFFFll,
              "version sent in REC_VERSION_INFO (default 200)",
              [&o](long long n) { o.agent.protocol_version = std::uint32_t(n); })
        ->group("Network");
}

// The simulated device's options; tarvik knows them only to say whose they are.
void AddSource(CLI::App& app, Options& o) {
    AddValueOption(app, "--source", "sim|proc",
                   "simulated device (default) or this machine's /proc",
                   [&o](const std::string& source) {
                       // Checked here so that the option can set `source` to nothing but these two
                       // words.
                       if (source != "sim" && source != "proc")
                           throw COMMAND_LINE_ERROR("option --source: \"" + source +
                                                    "\" is neither sim nor proc");
                       o.source = source;
                   })
        ->group("Source");
    // The limit is the largest `long long`, the type the number passes through, so the upper half
    // of the 64-bit seed's range cannot be given.
    AddNumber(app, "--seed", "N", 0, 0x7FFFFFFFFFFFFFFFll,
              "seed of the simulated device (default 1)",
              [&o](long long n) { o.sim.seed = std::uint64_t(n); })
        ->group("Source");
    AddNumber(app, "--processes", "N", 1, 10000, "processes of the simulated device (default 25)",
              [&o](long long n) { o.sim.processes = int(n); })
        ->group("Source");
    AddNumber(app, "--threads-per-process", "M", 1, 1000,
              "threads of each process (default: varied)",
              [&o](long long n) { o.sim.threads_per_process = int(n); })
        ->group("Source");
    AddNumber(app, "--churn", "N", 0, 10000,
              "processes that end each second, each replaced by a new\n"
              "one of the same name (default 0)",
              [&o](long long n) { o.sim.churn = int(n); })
        ->group("Source");
    // The limit of 1 << 20 KiB is 1 GiB an hour.
    AddNumber(app, "--leak", "KIB", 1, 1 << 20,
              "one more process, leaky.exe, whose memory grows by KIB\n"
              "KiB an hour (default: none)",
              [&o](long long n) { o.sim.leak_kib_per_hour = std::uint32_t(n); })
        ->group("Source");
    AddNumber(app, "--crash-loop", "S", 1, 86400,
              "one more process, crashy.exe, that ends after S seconds\n"
              "and comes back under a new pid (default: none)",
              [&o](long long n) { o.sim.crash_loop_seconds = std::uint32_t(n); })
        ->group("Source");
}

std::string UnknownOption(Program program, const std::string& word) {
    std::string sentence = "unknown option \"" + word + "\"";
    if (program == Program::kAgent) {
        // A throwaway parser, used just to look the word up among the simulator's options. Nothing
        // is parsed with it, so `unused` only gives the callbacks something to refer to.
        CLI::App sim;
        Options unused;
        AddSource(sim, unused);
        // Cuts off an attached value: "--seed=5" is looked up as "--seed". Without '=', find
        // returns npos and substr keeps the whole word.
        if (sim.get_option_no_throw(word.substr(0, word.find('='))))
            sentence += " (simulated devices are tarvik-sim's)";
    }
    return sentence;
}

// The flags are only recorded here. Whether they suit the address is left to CheckCombinations,
// because --address may come later on the command line.
void AddControl(CLI::App& app, Program program, Options& o) {
    const std::string control = program == Program::kSim ? kSimControl : kAgentControl;
    app.add_flag("--allow-control", o.allow_control, control + kControlTail)->group("Control");
    app.add_flag("--allow-remote-control", o.allow_remote_control,
                 "allow --allow-control with an --address other than\n"
                 "loopback (127.x.x.x); refused without this")
        ->group("Control");
}

void AddFiles(CLI::App& app, Options& o) {
    app.add_option("--capture-dir", o.agent.capture_dir,
                   "where capture files go (default: current directory)")
        ->type_name("DIR")
        ->group("Files");
    // Widened to 64 bits before the shift: the largest value, 1,000,000 MiB, is about 2^40 bytes
    // and would overflow 32 bits.
    AddNumber(app, "--capture-limit", "MIB", 1, 1'000'000,
              "a capture file a client starts (--allow-control) stops\n"
              "before it passes MIB mebibytes (default 64)",
              [&o](long long n) { o.agent.capture_limit = std::uint64_t(n) << 20; })
        ->group("Files");
    app.add_option("--log", o.log_path, "append one line per client record, and events, to FILE")
        ->type_name("FILE")
        ->group("Files");
    app.add_option("--write-capture", o.write_capture,
                   "write a capture file of --steps N samples and exit")
        ->type_name("FILE")
        ->group("Files");
    AddNumber(app, "--steps", "N", 0, 100'000'000, "number of samples for --write-capture",
              [&o](long long n) { o.steps = long(n); })
        ->group("Files");
}

// `error` must be empty on entry, since the result is read from it. The first rule broken is the
// one reported.
bool CheckCombinations(const Options& options, std::string& error) {
    // A negative `steps` means the option was not given, as --steps accepts nothing below 0. So
    // --steps 0 counts as given and goes with --write-capture.
    if (!options.write_capture.empty() && options.steps < 0)
        error = "--write-capture needs --steps N";
    else if (options.write_capture.empty() && options.steps >= 0)
        error = "--steps only goes with --write-capture";
    else if (options.allow_control && !options.allow_remote_control &&
             !IsLoopback(options.server.address))
        error = "--allow-control with --address " + options.server.address +
                " would let other machines control this one; add --allow-remote-control to "
                "mean it";
    return error.empty();
}

} // namespace

const char* ProgramName(Program program) {
    return program == Program::kAgent ? "tarvik" : "tarvik-sim";
}

// True also when there is only help to print: `options.help` is then set and the combinations have
// not been checked, so callers must look at `help` before using the rest.
bool ParseOptions(Program program, int argc, const char* const* argv, Options& options,
                  std::string& error) {
    // The agent has no --source option, so nothing overwrites this later.
    if (program == Program::kAgent)
        options.source = "proc";
    CLI::App app(program == Program::kSim ? kSimDescription : kAgentDescription,
                 ProgramName(program));
    PrepareCommandLine(app);
    // Makes CLI11 collect words it does not know instead of failing on them, so that UnknownOption
    // can word the error.
    app.allow_extras();
    AddNetwork(app, options);
    if (program == Program::kSim)
        AddSource(app, options);
    AddControl(app, program, options);
    AddFiles(app, options);
    std::string text;
    // What `text` holds depends on the result: the help to print, the name of the option that
    // lacks a value, or a finished error sentence.
    switch (ParseCommandLine(app, argc, argv, text)) {
    case COMMAND_LINE::Parsed:
        break;
    case COMMAND_LINE::Print:
        options.help = text;
        return true;
    case COMMAND_LINE::MissingValue:
        error = "option " + text + " needs a value";
        return false;
    case COMMAND_LINE::Refused:
        error = text;
        return false;
    }
    // Stray words without dashes end up here too. Only the first leftover is reported.
    if (app.remaining_size() > 0) {
        error = UnknownOption(program, app.remaining().front());
        return false;
    }
    return CheckCombinations(options, error);
}
