#pragma once
// Runs the real programs for end-to-end tests: each in a chosen working directory, with
// its standard output and error kept in files of that directory.
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

class CHILD_PROCESS {
public:
    // Starts `program` with `arguments` in `directory`; output goes to
    // <name>.out and <name>.err there.
    CHILD_PROCESS(const std::string& program, const std::vector<std::string>& arguments,
                  const std::filesystem::path& directory, const std::string& name);
    ~CHILD_PROCESS(); // kills the child if it still runs
    CHILD_PROCESS(const CHILD_PROCESS&) = delete;
    CHILD_PROCESS& operator=(const CHILD_PROCESS&) = delete;

    // The exit status, or -1 when the child did not end in time (it is then killed), or
    // 128 + signal when a signal ended it.
    int Wait(std::chrono::milliseconds limit);
    void Kill(int signal);
    bool Running();
    pid_t Pid() const { return pid; } // -1 once it was reaped

    std::string Output() const;
    std::string Errors() const;
    // Polls the output until it holds `text` or the limit passes.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const;

private:
    pid_t pid = -1;
    int status = -1;
    std::filesystem::path out_path;
    std::filesystem::path err_path;
};
