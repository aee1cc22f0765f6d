/*
 * Keeps the process-wide interrupt count in a lock-free atomic, raised by handlers and polled by
 * loops.
 */
#include "interrupt.h"

#include <atomic>

namespace {
std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted from a signal handler");
} // namespace

void CountInterrupt() {
    interrupts.fetch_add(1);
}

int InterruptCount() {
    return interrupts.load();
}
