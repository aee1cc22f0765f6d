/*
 * Runs the shared program entry point in its agent role and returns its result as the exit code.
 */
#include "program.h"

int main(int argc, char** argv) {
    return ProgramMain(Program::kAgent, argc, argv);
}
