/*
 * Checks that the console helpers keep lines from several threads whole, and what each helper adds
 * to the text it is given. Output is captured through Google Test's capture of standard output and
 * standard error, then compared.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleLine.h"

namespace {

// std::getline drops each newline, and a last piece without one still becomes a line, so the count
// matches the lines written.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Long enough that a write cut by another thread's text would show.
std::string LineOf(int thread) {
    // Each thread gets its own letter ('a' + thread), so text from two threads mixed inside one
    // line matches none of the expected lines.
    return "thread " + std::to_string(thread) + " " +
           std::string(300, static_cast<char>('a' + thread));
}

// Four threads of 500 lines give 2000 lines. Each captured line must equal one of the four whole
// texts, so a line cut or joined by another thread fails.
TEST(ConsoleLine, LinesFromSeveralThreadsAtOnceStayWhole) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 500;
    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) {
                PrintLine(LineOf(t));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<std::string> lines = SplitLines(testing::internal::GetCapturedStdout());
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        expected.insert(LineOf(t));
    }
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    for (const std::string& line : lines) {
        ASSERT_EQ(expected.count(line), 1u) << "cut line: " << line.substr(0, 80);
    }
}

TEST(ConsoleLine, TextsKeepTheirOwnLineEndsAndSystemErrorsReadAsPerror) {
    testing::internal::CaptureStdout();
    // PrintLine appends its own newline even to text that already ends in one, which gives the
    // blank line expected below. PrintText writes its text unchanged, with or without a line end.
    PrintLine("Vision: Calibrate 1 \n");
    PrintText("Vision: Copy Finished \n");
    PrintText("no line end");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Vision: Calibrate 1 \n\nVision: Copy Finished \nno line end");

    testing::internal::CaptureStderr();
    errno = ENOENT;
    // With errno set to ENOENT, the message is followed by ": ", the system's text for that error
    // and a newline. PrintErrorLine keeps the newline inside its text and adds one at the end.
    PrintSystemError("Error renaming");
    PrintErrorLine("RealSense error calling f(a):\n    boom");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error renaming: No such file or directory\n"
              "RealSense error calling f(a):\n    boom\n");
}

}  // namespace
