#pragma once
// What the end-to-end tests against outside programs share: finding the program and
// waiting for a condition.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

// A program on PATH (Debian installs /usr/bin/prometheus and promtool); empty when none.
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::filesystem::path program = std::filesystem::path(folder) / name;
        if (!folder.empty() && access(program.c_str(), X_OK) == 0)
            return program;
    }
    return "";
}

// Polls `ready` every 250 ms until it holds or `limit` passes.
inline bool Eventually(std::chrono::milliseconds limit, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return true;
}
