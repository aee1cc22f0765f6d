#pragma once
// The whole program behind main(): parses the command line, then either writes a
// capture file or serves clients until `stop` is set. Returns the exit status.
#include <atomic>
#include <ostream>

int RunTarvikSim(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const std::atomic<bool>& stop);
