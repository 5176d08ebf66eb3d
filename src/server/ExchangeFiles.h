// The exchange files on disk: noticing, reading and removing a request, putting a document in
// place whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include "UniqueFd.h"

namespace servermod {

// The board has little memory: a request file beyond this is refused without being read further.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{1024} * 1024;

// Whether the file at `path` can be opened for reading (an uncollected result, say).
bool OpensForReading(const std::string& path);

// Whether something stands at the request path for the server to take: a regular file that it
// can open for reading, or anything else at all (a symbolic link, dangling or not, a directory, a
// FIFO, a socket, a device), which it refuses as an error of the request. A regular file that it
// may not read is no request, as if it were not there.
bool RequestPresent(const std::string& path);

// The file that a path led to: another one put at the same path later differs from it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileId& other) const;
};

// What the server examined at the request path, held open: a file's inode number is given to the
// next new file as soon as the file is gone, so only while it is held can no other file take its
// identity.
struct ExaminedRequest {
    UniqueFd held;
    FileId id;
};

// The whole content of the request file, which must be a regular file itself (a link to one is
// refused, not followed). `examined` receives what the server looked at: the file it read, or
// what stood at the path when it was refused. Throws std::system_error when it cannot be read,
// std::invalid_argument when it is not a regular file (nothing is read from it then) and
// std::length_error when it holds more than kMaxRequestBytes.
std::string ReadRequestFile(const std::string& path, std::optional<ExaminedRequest>& examined);

enum class Removal {
    // Removed, or gone already.
    Removed,
    // The path leads to another file now (a request placed after this one was withdrawn): it is
    // left to be served.
    Replaced,
    // It could not be removed; errno tells why.
    Failed,
};

// Removes the request that the server examined, only while the request path still leads to it.
// Clients place and withdraw requests under a lock on the request's folder; the check and the
// removal are made under the same lock, so that no client's request can take this one's place
// in between.
Removal RemoveServedRequest(const std::string& path, const ExaminedRequest& examined);

// Enough of a file's metadata to tell it from a replacement or a rewritten version of it.
struct FileStamp {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;

    bool operator==(const FileStamp& other) const;
};

// The stamp of what stands at `path` (a symbolic link itself, not what it leads to); nothing
// when nothing does.
std::optional<FileStamp> StampOf(const std::string& path);

enum class Publication {
    // The document is in place.
    Placed,
    // The temporary file could not be created or written (no space, the file-size limit, a
    // missing folder, a read-only folder, a directory at the temporary path): nothing was
    // renamed and nothing of the document is left.
    NotWritten,
    // The rename failed (a directory at the final path, say); the temporary file has been
    // removed if it could be.
    NotRenamed,
};

// Writes `content` to a freshly created file at `temporary` and renames it over `path`, so that
// a reader of `path` sees the previous document or this one, never a part. Unless the document
// was placed, errno tells why. Every failure concerns this document alone: the next one is tried
// afresh, and succeeds once the obstacle is gone.
Publication PublishDocument(const std::string& temporary, const std::string& path,
                            const std::string& content);

}  // namespace servermod
