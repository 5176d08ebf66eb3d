#include "ExchangeFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "FreshFile.h"
#include "UniqueFd.h"

namespace servermod {

namespace {

// Clients hold the folder's lock only for a rename or a removal. One held for longer is broken
// or hostile and must not stop the server: it then removes without the lock.
constexpr auto kLockPatience = std::chrono::seconds(1);
constexpr auto kLockRetry = std::chrono::milliseconds(1);

// Non-blocking, so that a FIFO planted at an exchange path cannot stall the server's thread.
// Without O_NOCTTY a terminal at the path (a link to the scales' serial line, say) would become
// the controlling terminal of the core, which under systemd leads its own session, and the
// line's next hang-up would kill the process.
UniqueFd OpenForReading(const std::string& path, int flags = 0) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The clients' lock on a folder, held while the object lives; not held at all if the folder
// cannot be opened or the lock is not free within kLockPatience.
class FolderLock {
  public:
    explicit FolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
        while (fd_.valid() && ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) ||
                std::chrono::steady_clock::now() >= giveUp) {
                fd_.reset();
                return;
            }
            std::this_thread::sleep_for(kLockRetry);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    // Closing it releases the lock.
    UniqueFd fd_;
};

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileId IdOf(const struct stat& info) {
    return FileId{info.st_dev, info.st_ino};
}

}  // namespace

bool OpensForReading(const std::string& path) {
    return OpenForReading(path).valid();
}

bool RequestPresent(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    return !S_ISREG(info.st_mode) || OpenForReading(path, O_NOFOLLOW).valid();
}

bool FileId::operator==(const FileId& other) const {
    return device == other.device && inode == other.inode;
}

std::string ReadRequestFile(const std::string& path, std::optional<ExaminedRequest>& examined) {
    const auto examine = [&](UniqueFd fd) {
        struct stat info;
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot open " + path);
        }
        examined = ExaminedRequest{std::move(fd), IdOf(info)};
        // A link is never followed: whatever it leads to belongs to someone else. A device, FIFO
        // or directory is never read: its data (the scales' replies, say) belong to someone else
        // too. O_PATH opens none of them, only takes hold of what stands at the path.
        if (!S_ISREG(info.st_mode)) {
            throw std::invalid_argument("request file " + path + " is not a regular file");
        }
    };
    examine(UniqueFd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)));
    // Something else may have taken the file's place since; what counts is what is read.
    examine(OpenForReading(path, O_NOFOLLOW));
    const int fd = examined->held.get();
    std::string content;
    char buffer[16 * 1024];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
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

Removal RemoveServedRequest(const std::string& path, const ExaminedRequest& examined) {
    const FolderLock lock(DirectoryOf(path));
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? Removal::Removed : Removal::Failed;
    }
    if (!(IdOf(info) == examined.id)) {
        return Removal::Replaced;
    }
    // remove, not unlink: an empty directory at the path goes too.
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) {
        return Removal::Removed;
    }
    return Removal::Failed;
}

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified == other.modified && changed == other.changed;
}

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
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
        return Publication::NotWritten;
    }
    if (std::rename(temporary.c_str(), path.c_str()) == 0) {
        return Publication::Placed;
    }
    const int error = errno;
    // Left behind, the file would stand at the temporary path until the next document; the next
    // write removes it anyway, so a failure here changes nothing.
    ::unlink(temporary.c_str());
    errno = error;
    return Publication::NotRenamed;
}

}  // namespace servermod
