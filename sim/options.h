#pragma once
// The command line of tarvik-sim and of tarvik, the agent for Linux machines: the same
// options, but tarvik always serves /proc and knows no simulated device.
#include <string>

#include "agent.h"
#include "server.h"
#include "sim_device.h"

struct Options {
    ServerConfig server;
    AgentConfig agent;
    SimDeviceConfig sim;
    std::string source = "sim";
    bool allow_control = false;
    bool allow_remote_control = false; // --allow-control with a non-loopback --address
    std::string log_path;
    std::string write_capture; // offline mode when not empty
    long steps = -1;
    std::string help; // --help or --version: the text to print, and nothing else
};

enum class Program { kSim, kAgent };

const char* ProgramName(Program program);
// False with a message in `error` for an unknown option, a missing or bad value.
bool ParseOptions(Program program, int argc, const char* const* argv, Options& options,
                  std::string& error);
