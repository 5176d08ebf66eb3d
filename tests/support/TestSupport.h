// Helpers shared by the test programs: those of the station harness (temporary directories,
// files, waiting on conditions, real child processes) under the names the tests use, and
// capturing this process's standard output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "Files.h"
#include "TempDir.h"
#include "Wait.h"

namespace testsupport {

using namespace std::chrono_literals;

using harness::ChildProcess;
using harness::Count;
using harness::FileExists;
using harness::FileIdentity;
using harness::kPatience;
using harness::ReadFile;
using harness::TempDir;
using harness::WaitFor;
using harness::WriteFile;
using harness::WriteFileAtomically;

// Collects everything written to this process's standard output (file descriptor 1) while it
// lives, so that a test can wait for a line that another thread prints.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string Text() const;
    bool WaitForText(const std::string& needle, std::chrono::milliseconds timeout = kPatience);

  private:
    // Never printed by the programs under test.
    static constexpr char kSyncMark = '\x02';

    int savedFd_ = -1;
    int readFd_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable marked_;
    mutable std::mutex sendMutex_;
    mutable long marksSent_ = 0;
    long marksSeen_ = 0;
    std::string text_;
    std::thread reader_;
};

}  // namespace testsupport
