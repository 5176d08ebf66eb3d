// Small files that must survive a power cut whole: the signing key, its public half, the health
// status. Each is written under a temporary name in its directory, flushed to storage and then
// put in place in one step, so a reader finds the old file or the new one, never a part. Also the
// descriptor holder and the error the library's file code shares.
#pragma once

#include <optional>
#include <string>

namespace stationresults {

// Throws ResultsError "WHAT PATH: <the system's words for error>".
[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path, int error);

// Closes the descriptor it holds (a negative one is none).
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The whole file, or nothing when there is none; throws ResultsError when it cannot be read or
// is larger than `limit` bytes.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit = 65536);

// Replaces whatever stands at `path` with `content`, created with exactly `mode`.
// With `durable`, the file and the directory entry are flushed before this returns. Throws
// ResultsError.
void ReplaceFile(const std::string& path, const std::string& content, unsigned mode, bool durable);

// Puts `content` at `path` only if nothing stands there; false if something does (it is left as
// it is). Durable as above. Throws ResultsError.
bool CreateFileExclusively(const std::string& path, const std::string& content, unsigned mode);

// The directory part of `path` ("." for a bare name).
std::string DirectoryOf(const std::string& path);

}  // namespace stationresults
