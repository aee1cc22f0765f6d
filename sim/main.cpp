/*
 * Turns SIGINT and SIGTERM into a flag that RunTarvikSim is handed.
 */
#include <atomic>
#include <csignal>
#include <iostream>

#include "program.h"

namespace {

std::atomic<bool> stop_requested{false};

extern "C" void RequestStop(int) {
    stop_requested.store(true);
}

} // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a closed connection then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    return RunTarvikSim(argc, argv, std::cout, std::cerr, stop_requested);
}
