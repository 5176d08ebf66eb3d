// The exchange files on disk: noticing and reading a request, putting a document in place whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

namespace servermod {

// The board has little memory: a request file beyond this is refused without being read further.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{1024} * 1024;

// Whether the file at `path` can be opened for reading (a request, or an uncollected result).
bool OpensForReading(const std::string& path);

// The whole content of the request file. Throws std::system_error when it cannot be read,
// std::invalid_argument when it is not a regular file (nothing is read from it then) and
// std::length_error when it holds more than kMaxRequestBytes.
std::string ReadRequestFile(const std::string& path);

// Enough of a file's metadata to tell it from a replacement or a rewritten version of it.
struct FileStamp {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;

    bool operator==(const FileStamp& other) const;
};

// The stamp of what `path` leads to; nothing when it leads nowhere.
std::optional<FileStamp> StampOf(const std::string& path);

enum class Publication {
    // The document is in place.
    Placed,
    // It could not be written this time (no space, the file-size limit, a device error, or
    // something planted at the temporary path again after it was removed): nothing was renamed
    // and the temporary file is gone. The next document may well succeed.
    NotWritten,
    // The temporary path cannot be used at all, or the rename failed.
    Failed,
};

// Writes `content` to a freshly created file at `temporary` and renames it over `path`, so that
// a reader of `path` sees the previous document or this one, never a part. Unless the document
// was placed, errno tells why.
Publication PublishDocument(const std::string& temporary, const std::string& path,
                            const std::string& content);

}  // namespace servermod
