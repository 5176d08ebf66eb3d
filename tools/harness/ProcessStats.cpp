#include "ProcessStats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace harness {

namespace {

// The number after `key` in a /proc file of "key value" lines.
std::int64_t Field(const std::string& path, const std::string& key, std::int64_t missing) {
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::stoll(line.substr(key.size()));
        }
    }
    return missing;
}

}  // namespace

double CpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The command name in parentheses may hold spaces: fields are counted after it.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long ticks = 0;
    // utime and stime are the 14th and 15th fields; the state, the 3rd, comes first here.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n >= 14) {
            ticks += std::stoll(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ResidentKb(pid_t pid) {
    return static_cast<long>(Field("/proc/" + std::to_string(pid) + "/status", "VmRSS:", 0));
}

std::int64_t StorageWrites(pid_t pid) {
    return Field("/proc/" + std::to_string(pid) + "/io", "write_bytes:", -1);
}

}  // namespace harness
