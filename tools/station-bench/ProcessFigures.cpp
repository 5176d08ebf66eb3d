/*
 * Reads a running process's figures from its /proc files: CPU ticks from stat, resident memory
 * from status and bytes written from io. CpuPercent samples the CPU time before and after a sleep.
 * Each reader that finds no line returns -1.
 */
#include "ProcessFigures.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace stationbench {

double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself contain spaces or ')', so parsing starts after
    // the last ')'; the +2 skips ") ". Fields 14 and 15 are then user and system time in clock
    // ticks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stol(field);
        }
    }
    // Ticks are divided by ticks per second; for example, 250 ticks at 100 per second gives 2.5 s.
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stol skips the spaces after "VmRSS:" and stops before " kB".
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

long long WriteBytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("write_bytes:", 0) == 0) {
            return std::stoll(line.substr(12));
        }
    }
    return -1;
}

double CpuPercent(pid_t pid, int seconds) {
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    // For example, 3 s of CPU over 10 s gives 30, and two busy threads can give more than 100.
    return 100.0 * (CpuSeconds(pid) - before) / seconds;
}

}  // namespace stationbench
