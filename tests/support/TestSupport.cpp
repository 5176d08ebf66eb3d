#include "TestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <system_error>

namespace testsupport {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

StdoutCapture::StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        Fail("pipe");
    }
    savedFd_ = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    readFd_ = fds[0];
    reader_ = std::thread([this] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(readFd_, buffer, sizeof buffer)) > 0) {
            std::lock_guard<std::mutex> guard(mutex_);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == kSyncMark) {
                    ++marksSeen_;
                } else {
                    text_.push_back(buffer[i]);
                }
            }
            marked_.notify_all();
        }
    });
}

StdoutCapture::~StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    // Restoring descriptor 1 closes the pipe's last write end, which ends the reader.
    dup2(savedFd_, STDOUT_FILENO);
    close(savedFd_);
    reader_.join();
    close(readFd_);
    // Replayed so that whatever the test framework reported meanwhile is not lost.
    std::cout << text_ << std::flush;
}

std::string StdoutCapture::Text() const {
    std::cout.flush();
    std::fflush(stdout);
    // A mark written after the flush arrives after everything printed before it, so once the
    // reader has seen it the text is complete up to this call.
    long mark;
    {
        std::lock_guard<std::mutex> sending(sendMutex_);
        mark = ++marksSent_;
        if (write(STDOUT_FILENO, &kSyncMark, 1) != 1) {
            Fail("write to the captured standard output");
        }
    }
    std::unique_lock<std::mutex> guard(mutex_);
    marked_.wait(guard, [&] { return marksSeen_ >= mark; });
    return text_;
}

bool StdoutCapture::WaitForText(const std::string& needle, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return Text().find(needle) != std::string::npos; }, timeout);
}

}  // namespace testsupport
