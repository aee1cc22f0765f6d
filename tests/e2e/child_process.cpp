/*
 * Starts a program with fork and execv and follows it to its end by polling. Output goes to files
 * instead of pipes, so the child cannot block on a full pipe and the parent can read at any time,
 * during the run or after it. The system hands out an exit status once, so Running stores it and
 * sets pid to -1; Wait, Kill and the destructor rely on that.
 */
#include "child_process.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs in the forked child and must not return into the test program. _exit leaves out the exit
// handlers and buffered output copied from the parent; 126 means the directory could not be
// entered, 127 that the program could not be started.
[[noreturn]] void RunChild(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& directory, const std::string& out,
                           const std::string& err) {
    if (chdir(directory.c_str()) != 0)
        _exit(126);
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

} // namespace

CHILD_PROCESS::CHILD_PROCESS(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& directory, const std::string& name)
    : out_path(directory / (name + ".out")), err_path(directory / (name + ".err")) {
    pid = fork();
    if (pid == 0)
        RunChild(program, arguments, directory, out_path.string(), err_path.string());
}

CHILD_PROCESS::~CHILD_PROCESS() {
    if (Running()) {
        Kill(SIGKILL);
        Wait(std::chrono::milliseconds(5000));
    }
}

bool CHILD_PROCESS::Running() {
    if (pid <= 0)
        return false;
    int raw = 0;
    const pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == 0)
        return true;
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    pid = -1;
    return false;
}

int CHILD_PROCESS::Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            Kill(SIGKILL);
            // Blocks only briefly, since SIGKILL cannot be caught, and keeps the child from
            // staying behind as a zombie.
            waitpid(pid, nullptr, 0);
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

void CHILD_PROCESS::Kill(int signal) {
    // Without this check a reaped child's pid of -1 would send the signal to every process the
    // caller may signal.
    if (pid > 0)
        kill(pid, signal);
}

std::string CHILD_PROCESS::Output() const {
    return ReadAll(out_path);
}

std::string CHILD_PROCESS::Errors() const {
    return ReadAll(err_path);
}

bool CHILD_PROCESS::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Reads the whole file again on each pass, so a text that arrives in two writes is still
    // found.
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
