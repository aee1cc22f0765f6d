#pragma once
// The command line of vexaro-cli.
#include <cstdint>
#include <string>
#include <vector>

enum class CLI_COMMAND {
    Help,
    Record,
    Replay,
    Snapshot,
    Watch,
    Serve,
    Findings,
    Compare,
    Finish,
    At,
    Export
};

struct HOST_PORT {
    std::string host;
    std::uint16_t port = 0;
};

struct CLI_OPTIONS {
    CLI_COMMAND command = CLI_COMMAND::Help;
    // Overrides of the settings read from "plexa.cfg"; empty: keep the file's value.
    std::string address;
    std::string port;
    std::string interval;
    double duration_seconds = 0;            // record: 0 means no limit
    long samples = 0;                       // record: 0 means no limit
    bool threads = false;                   // watch, at: thread rows; serve: thread series
    bool memory = false;                    // snapshot: the memory column ("Show Memory")
    int sort_mode = 0;                      // watch, at: a DISPLAY_LIST sort mode
    std::string file;                       // replay: the capture file
    std::vector<HOST_PORT> agents;          // serve: HOST:PORT each, in order given
    std::string agents_file;                // serve: more agents, re-read on SIGHUP
    std::string web_config;                 // serve: TLS and basic authentication
    long top = 0;                           // serve: processes kept by CPU and by memory; 0 all
    HOST_PORT listen = {"127.0.0.1", 9464}; // serve: port 0 picks a free one
    bool push_only = false;                 // serve: --listen none, no HTTP endpoint
    std::string remote_write;               // serve: the receiver's URL; empty: no push
    std::string remote_write_queue;         // serve: the queue's folder; empty: the default
    std::uint64_t remote_write_queue_bytes = std::uint64_t{256} << 20;
    std::vector<std::string> folders; // findings, finish: one recording folder; compare: two;
                                      // at: the folder or capture, and the moment
    bool json = false;                // findings, compare, at: JSON instead of a table
    std::vector<std::string> fail_on; // findings: kinds that make the exit status 4
    std::string html;                 // compare: the page to write
    std::string openmetrics;          // export: the OpenMetrics file to write
    double fail_on_regression = -1;   // compare: percent; negative: not asked for
    std::string help_text;            // Help: the usage, a command's help or the version
};

// False with a message in `error` for an unknown command or option, an option of
// another command, or a missing or unusable value. --help and --version give the
// command Help with the text to print.
bool ParseCliOptions(int argc, const char* const* argv, CLI_OPTIONS& options, std::string& error);

// "name", "cpu", "avg-cpu", "memory", each optionally with "-desc"; -1 when unknown.
int ParseSortMode(const std::string& text);
