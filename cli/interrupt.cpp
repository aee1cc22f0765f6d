#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace {
std::atomic<int> interrupts{0};

extern "C" void OnInterrupt(int) {
    interrupts.fetch_add(1);
}
} // namespace

void InstallInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int InterruptCount() {
    return interrupts.load();
}
