// vexaro-cli serve where this build has no prometheus-cpp (Windows among them).
#include "commands.h"
#include "session.h"

int RunServe(const CLI_OPTIONS&) {
    std::fputs("vexaro-cli: serve is not available in this build (it needs prometheus-cpp)\n",
               stderr);
    return EXIT_FAILED;
}
