#pragma once
// The whole program behind main() of tarvik-sim and tarvik: parses the command line,
// then either writes a capture file or serves clients until `stop` is set. Returns the
// exit status.
#include <atomic>
#include <ostream>

#include "options.h"

int RunAgentProgram(Program program, int argc, const char* const* argv, std::ostream& out,
                    std::ostream& err, const std::atomic<bool>& stop);

// RunAgentProgram on the standard streams, until SIGINT or SIGTERM.
int ProgramMain(Program program, int argc, char** argv);
