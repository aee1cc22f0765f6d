#include "program.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "agent.h"
#include "capture_writer.h"
#include "clock.h"
#include "options.h"
#include "proc_source.h"
#include "server.h"
#include "sim_device.h"

namespace {

// In units of 100 ns, as GetSystemTimeAsFileTime counts: an interval of 1000 ms is 10,000,000
// ticks.
constexpr std::uint64_t kTicksPerMs = 10'000;

const char kControlWarning[] =
    ": warning: --allow-control lets every client that can connect, with no\n"
    "  authentication, signal and re-prioritise this user's processes (as root: any process).\n";

std::unique_ptr<DeviceSource> MakeSource(const Options& o) {
    if (o.source == "proc")
        return std::make_unique<ProcSource>(o.allow_control);
    SimDeviceConfig sim = o.sim;
    sim.agent_priority = o.agent.settings.priority;
    return std::make_unique<SimDevice>(sim);
}

int WriteOffline(const Options& o, const char* name, DeviceSource& source, std::ostream& out,
                 std::ostream& err) {
    CaptureHeader header;
    header.settings = o.agent.settings;
    header.version = o.agent.protocol_version;
    header.system_info = source.SystemInfo();
    header.thread_names = source.ThreadNames();
    std::string error;
    // Widened before the multiplication: 500,000 ms make 5,000,000,000 ticks, more than 32 bits
    // hold.
    const std::uint64_t interval = std::uint64_t(o.agent.settings.interval_ms) * kTicksPerMs;
    if (!WriteCaptureFile(o.write_capture, source, header, static_cast<int>(o.steps),
                          GetSystemTimeAsFileTime(), interval, error)) {
        err << name << ": " << error << "\n";
        return 1;
    }
    out << name << " wrote " << o.steps << " steps to " << o.write_capture << "\n";
    return 0;
}

int Serve(const Options& o, const char* name, DeviceSource& source, EventLog& log,
          std::ostream& out, std::ostream& err, const std::atomic<bool>& stop) {
    // The server keeps a reference to the agent, so the agent is declared first and destroyed
    // last.
    Agent agent(source, o.agent, log);
    Server server(o.server, agent, log, AnchoredClock(GetSystemTimeAsFileTime()));
    std::string error;
    if (!server.Listen(error)) {
        err << name << ": " << error << "\n";
        return 1;
    }
    // Endpoint knows the real port only after Listen. The endl flushes, so that whoever reads a
    // pipe sees the line before Run blocks.
    out << name << " listening on " << server.Endpoint() << std::endl;
    server.Run(stop);
    return 0;
}

// At namespace scope because a signal handler is given nothing but the signal number.
std::atomic<bool> stop_requested{false};

extern "C" void RequestStop(int) {
    stop_requested.store(true);
}

} // namespace

int RunAgentProgram(Program program, int argc, const char* const* argv, std::ostream& out,
                    std::ostream& err, const std::atomic<bool>& stop) {
    const char* name = ProgramName(program);
    Options options;
    std::string error;
    if (!ParseOptions(program, argc, argv, options, error)) {
        err << name << ": " << error << "\nTry '" << name << " --help'.\n";
        return 2;
    }
    if (!options.help.empty()) {
        out << options.help;
        return 0;
    }
    if (options.allow_control)
        err << name << kControlWarning;
    options.agent.read_only = options.source == "proc" && !options.allow_control;
    std::unique_ptr<DeviceSource> source = MakeSource(options);
    if (!options.write_capture.empty())
        return WriteOffline(options, name, *source, out, err);

    std::ofstream log_file;
    if (!options.log_path.empty()) {
        errno = 0;
        log_file.open(options.log_path, std::ios::app);
        if (!log_file) {
            err << name << ": cannot open log file " << options.log_path;
            if (errno != 0)
                err << ": " << std::strerror(errno);
            err << "\n";
            return 1;
        }
    }
    EventLog log(log_file.is_open() ? &log_file : nullptr, &err, name);
    return Serve(options, name, *source, log, out, err, stop);
}

int ProgramMain(Program program, int argc, char** argv) {
    // A caught signal makes a blocked poll return with EINTR, so the server loop looks at the flag
    // at once instead of after its full wait.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return RunAgentProgram(program, argc, argv, std::cout, std::cerr, stop_requested);
}
