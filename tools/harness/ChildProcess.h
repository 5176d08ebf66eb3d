// A real child process with its output collected: the core, the simulators and the client, run
// by the tests and the benchmarks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Wait.h"

namespace harness {

// A real child process with its standard output and error collected. Its standard input is
// /dev/null, or with `pipeInput` a stream socket that Input() writes to. The destructor ends
// and reaps it if it is still running.
class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workingDir = "",
                 const std::map<std::string, std::string>& extraEnv = {}, bool pipeInput = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    std::string Output() const;
    std::string Errors() const;
    bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout = kPatience);
    bool WaitForErrors(const std::string& needle, std::chrono::milliseconds timeout = kPatience);
    // The exit status once the process has exited normally, -1 if a signal ended it, nothing
    // if it is still running after `timeout`.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout = kPatience);
    void Signal(int signal);
    // Writes to the child's standard input; false if it cannot take it.
    bool Input(const std::string& text);
    // The child sees the end of its input.
    void CloseInput();

  private:
    void Collect(int fd, std::string& sink);
    void JoinReaders();

    pid_t pid_ = -1;
    int inputFd_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::string out_;
    std::string err_;
    std::thread outReader_;
    std::thread errReader_;
};

// How many times `needle` stands in `text`, such as a child's output.
size_t Count(const std::string& text, const std::string& needle);

}  // namespace harness
