/*
 * Sends every console message through one function, Emit, which writes the whole text and flushes
 * it while holding a single process-wide mutex. The public functions differ only in the stream
 * they use and in whether they add the line feed before the lock is taken.
 */
#include "ConsoleLine.h"

#include <cerrno>
#include <iostream>
#include <mutex>
#include <system_error>

namespace {

// One mutex serves all three streams, so no two writes to any of them overlap in time.
std::mutex& ConsoleLock() {
    static std::mutex lock;
    return lock;
}

void Emit(std::ostream& stream, const std::string& text) {
    const std::lock_guard<std::mutex> guard(ConsoleLock());
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.flush();
}

}  // namespace

void PrintLine(const std::string& line) {
    Emit(std::cout, line + '\n');
}

void PrintErrorLine(const std::string& line) {
    Emit(std::cerr, line + '\n');
}

void PrintLogLine(const std::string& line) {
    Emit(std::clog, line + '\n');
}

void PrintText(const std::string& text) {
    Emit(std::cout, text);
}

void PrintErrorText(const std::string& text) {
    Emit(std::cerr, text);
}

// errno is read before any other call here can change it; an empty `what` prints the reason alone.
void PrintSystemError(const std::string& what) {
    const std::string reason = std::generic_category().message(errno);
    PrintErrorLine(what.empty() ? reason : what + ": " + reason);
}
