#pragma once
// Table rows for command lines that must fail in a given way.
#include "child_process.h"
#include <gtest/gtest.h>

// A command line that must end with `status`, print nothing on standard output and say
// `message` on standard error.
struct EXIT_CASE {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* message;
};

// Runs `program` with the case's arguments in `directory` and checks how it ended.
inline void ExpectExit(const std::string& program, const EXIT_CASE& c,
                       const std::filesystem::path& directory) {
    CHILD_PROCESS child(program, c.arguments, directory, "cli");
    EXPECT_EQ(child.Wait(std::chrono::milliseconds(30000)), c.status) << c.name;
    EXPECT_NE(child.Errors().find(c.message), std::string::npos)
        << c.name << ": " << child.Errors();
    EXPECT_EQ(child.Output(), "") << c.name;
}
