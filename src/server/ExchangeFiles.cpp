#include "ExchangeFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "FreshFile.h"
#include "UniqueFd.h"

namespace servermod {

namespace {

// Non-blocking, so that a FIFO planted at an exchange path cannot stall the server's thread.
// Without O_NOCTTY a terminal at the path (a link to the scales' serial line, say) would become
// the controlling terminal of the core, which under systemd leads its own session, and the
// line's next hang-up would kill the process.
UniqueFd OpenForReading(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// Failures that say nothing about the temporary path itself: the next document may succeed.
bool PassingWriteFailure(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EEXIST;
}

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool OpensForReading(const std::string& path) {
    return OpenForReading(path).valid();
}

std::string ReadRequestFile(const std::string& path) {
    const UniqueFd fd = OpenForReading(path);
    if (!fd.valid()) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    }
    // A device, FIFO or directory is never read: its data (the scales' replies, say) belong to
    // someone else.
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot examine " + path);
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::invalid_argument("request file " + path + " is not a regular file");
    }
    std::string content;
    char buffer[16 * 1024];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read " + path);
        }
        if (n == 0) {
            return content;
        }
        // Checked while reading, so that an endless source is never held in memory whole.
        if (content.size() + static_cast<size_t>(n) > kMaxRequestBytes) {
            throw std::length_error("request file " + path + " is larger than " +
                                    std::to_string(kMaxRequestBytes) + " bytes");
        }
        content.append(buffer, static_cast<size_t>(n));
    }
}

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified == other.modified && changed == other.changed;
}

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileStamp{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

Publication PublishDocument(const std::string& temporary, const std::string& path,
                            const std::string& content) {
    // Only a file written here in full is ever renamed into place; when writing fails there is
    // nothing of ours to rename, and errno tells why.
    bool written = WriteFreshFile(temporary, content);
    // Something was planted at the temporary path between its removal and the exclusive
    // creation. It is removed and the write tried once more; a planter that wins again costs
    // this one document, never the server.
    if (!written && errno == EEXIST) {
        written = WriteFreshFile(temporary, content);
    }
    if (!written) {
        // Any other failure to create the temporary file (a missing directory, no permission)
        // means a path that no later pass can use either.
        return PassingWriteFailure(errno) ? Publication::NotWritten : Publication::Failed;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0 ? Publication::Placed
                                                             : Publication::Failed;
}

}  // namespace servermod
