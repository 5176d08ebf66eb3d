// What the kernel says of a running process: its CPU time, its resident memory, its writes.
#pragma once

#include <sys/types.h>

namespace stationbench {

// User plus system CPU time of a process, in seconds.
double CpuSeconds(pid_t pid);

// Resident memory in KiB; -1 when it cannot be read.
long ResidentKiB(pid_t pid);

// What the process has caused to be written to storage so far (the pages it dirtied), in bytes;
// -1 when it cannot be read.
long long WriteBytes(pid_t pid);

// Share of one core the process used over `seconds`, in percent.
double CpuPercent(pid_t pid, int seconds);

}  // namespace stationbench
