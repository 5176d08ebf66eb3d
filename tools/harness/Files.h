// Whole-file reads and writes for the programs that drive a station from outside.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

namespace harness {

// Throws std::runtime_error when the file cannot be read.
std::string ReadFile(const std::string& path);
// True for anything at `path`, a dangling symbolic link included.
bool FileExists(const std::string& path);
// The device and inode of the file at `path`, nothing if there is none: a file renamed into
// place has another identity than the one it replaced, whatever it holds.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path);
// Throws std::runtime_error when the file cannot be written.
void WriteFile(const std::string& path, const std::string& content);
// Writes under a temporary name of its own beside `path` and renames it over `path`, so a reader
// sees the old content or the new, never a part; writers at the same time never share the
// temporary file. Throws std::system_error on failure.
void WriteFileAtomically(const std::string& path, const std::string& content);

}  // namespace harness
