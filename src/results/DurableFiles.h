// Small files that must survive a power cut whole: the signing key, its public half, the health
// status. Each is written under a temporary name in its directory, flushed to storage and then
// put in place in one step, so a reader finds the old file or the new one, never a part.
#pragma once

#include <optional>
#include <string>

namespace stationresults {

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
