// What the kernel counts for a running process, read from /proc: its CPU time, its resident
// memory and the bytes it has caused to be written to storage.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace harness {

// User and system time so far, in seconds; 0 when the process is gone.
double CpuSeconds(pid_t pid);
// Resident memory in KiB; 0 when the process is gone.
long ResidentKb(pid_t pid);
// Bytes it has caused to be sent to storage (write_bytes of /proc/PID/io: its share of the page
// cache written back, not the bytes written to sockets or pipes); -1 when it cannot be read.
std::int64_t StorageWrites(pid_t pid);

}  // namespace harness
