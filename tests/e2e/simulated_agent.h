#pragma once
// tarvik-sim on a port of its own choosing (or a given one); the port is read from its
// first line. Its output goes to <name>.out and <name>.err in `directory`.
#include "child_process.h"
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

class SIMULATED_AGENT {
public:
    explicit SIMULATED_AGENT(const std::filesystem::path& directory,
                             std::vector<std::string> options = {}, const std::string& name = "sim",
                             const std::string& port_wanted = "0")
        : process(TARVIK_SIM, WithPort(std::move(options), port_wanted), directory, name) {
        EXPECT_TRUE(process.WaitForOutput("\n", std::chrono::milliseconds(10000)))
            << process.Errors();
        std::smatch match;
        const std::string first_line = process.Output();
        if (std::regex_search(first_line, match, std::regex(":([0-9]+)\n")))
            port = match[1];
        EXPECT_FALSE(port.empty()) << first_line;
    }

    static std::vector<std::string> WithPort(std::vector<std::string> options,
                                             const std::string& port) {
        options.insert(options.begin(), {"--port", port});
        return options;
    }

    CHILD_PROCESS process;
    std::string port;
};
