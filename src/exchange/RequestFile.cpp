/*
 * Writes a client's request in full before it appears at the request path, so the path never shows
 * a partial request. Write first tries an unnamed O_TMPFILE file in the prefix's folder. Where the
 * kernel or file system lacks that, it falls back to WriteNamed, which uses a mkostemp name beside
 * the prefix and holds an exclusive flock on it. PlaceAt then either links the unnamed file into
 * place or renames the named one, never replacing what stands there. The destructor and move
 * assignment unlink a named file that was never placed, and RemoveAbandoned deletes named files
 * whose lock no living client holds.
 */
#include "RequestFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "ExchangePaths.h"

namespace stationclient {

namespace {

// The length of mkstemp's random suffix.
constexpr size_t kSuffixLength = 6;

// Builds "WHAT: <the system's words>" from the current errno, so it must run before any other call
// can change errno.
std::string Failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The core may run as another user, and the file-creation mask may be strict.
bool WriteAll(int fd, const std::string& content) {
    // mkostemp creates files as 0600, and open's mode for O_TMPFILE is reduced by the umask;
    // setting the mode on the descriptor gives 0644 either way.
    if (::fchmod(fd, 0644) != 0) {
        return false;
    }
    size_t done = 0;
    // Short writes are continued and EINTR is retried; a write that returns 0 counts as failure so
    // the loop cannot spin forever.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether `name` is one of the names WriteNamed gives beside `prefixName`.
bool IsNamedRequest(const std::string& name, const std::string& prefixName) {
    // With prefixName "req", the name "req.Ab3dEf" has length 3+1+6 = 10 and starts with "req.",
    // so it matches; "req.tmp" and "request" do not.
    return name.size() == prefixName.size() + 1 + kSuffixLength &&
           name.compare(0, prefixName.size() + 1, prefixName + ".") == 0;
}

}  // namespace

RequestFile::RequestFile(UniqueFd fd, std::string name)
    : fd_(std::move(fd)), name_(std::move(name)) {}

RequestFile::~RequestFile() {
    // name_ is empty for an unnamed file and after a successful PlaceAt, so only a named file that
    // was never placed is removed.
    if (!name_.empty()) {
        ::unlink(name_.c_str());
    }
}

RequestFile::RequestFile(RequestFile&& other) noexcept
    : fd_(std::move(other.fd_)), name_(std::exchange(other.name_, "")) {}

RequestFile& RequestFile::operator=(RequestFile&& other) noexcept {
    if (this != &other) {
        // This object's own unplaced file is removed before it takes over the other's; otherwise
        // that file would be orphaned.
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
        fd_ = std::move(other.fd_);
        name_ = std::exchange(other.name_, "");
    }
    return *this;
}

std::optional<RequestFile> RequestFile::Write(const std::string& temporaryPrefix,
                                              const std::string& content, std::string& error) {
    const std::string folder = DirectoryOf(temporaryPrefix);
    // With O_TMPFILE the path must be a directory; the file has no directory entry until PlaceAt
    // links it.
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
    // EOPNOTSUPP: the file system has no files without a name; EISDIR: the kernel has none.
    if (!fd.valid() && (errno == EOPNOTSUPP || errno == EISDIR)) {
        // Only these two errors fall back; any other open failure is reported below.
        return WriteNamed(temporaryPrefix, content, error);
    }
    if (!fd.valid()) {
        error = Failure("cannot create a request file in " + folder);
        return std::nullopt;
    }
    if (!WriteAll(fd.get(), content)) {
        error = Failure("cannot write the request file in " + folder);
        return std::nullopt;
    }
    return RequestFile(std::move(fd), "");
}

std::optional<RequestFile> RequestFile::WriteNamed(const std::string& temporaryPrefix,
                                                   const std::string& content, std::string& error) {
    std::string name = temporaryPrefix + "." + std::string(kSuffixLength, 'X');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        error = Failure("cannot create " + name);
        return std::nullopt;
    }
    // The object is built before the lock and the write, so each early return below unlinks the
    // file through the destructor.
    RequestFile file(std::move(fd), name);
    // The lock lasts as long as fd_ stays open, including after placing; a file whose lock cannot
    // be taken is treated as a failure and removed.
    if (::flock(file.fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        error = Failure("cannot lock " + name);
        return std::nullopt;
    }
    if (!WriteAll(file.fd_.get(), content)) {
        error = Failure("cannot write " + name);
        return std::nullopt;
    }
    return file;
}

int RequestFile::PlaceAt(const std::string& path) {
    if (name_.empty()) {
        // Linking a descriptor by itself (AT_EMPTY_PATH) needs a privilege; its name under /proc
        // does not. Without /proc the privileged way is the only one left.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        // AT_SYMLINK_FOLLOW makes linkat resolve the /proc entry to the open file itself rather
        // than link the symlink; an occupied path gives EEXIST.
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        // ENOENT from the /proc path is taken to mean /proc is absent; only then is the privileged
        // AT_EMPTY_PATH link tried.
        if (errno == ENOENT &&
            ::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
            return 0;
        }
        return errno;
    }
    // RENAME_NOREPLACE fails with EEXIST instead of overwriting another client's request at path.
    if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        return errno;
    }
    // Clearing the name keeps the destructor from unlinking the request that now sits at path.
    name_.clear();
    return 0;
}

void RemoveAbandoned(const std::string& temporaryPrefix) {
    const std::string folder = DirectoryOf(temporaryPrefix);
    const std::string prefixName = NameOf(temporaryPrefix);
    // The directory handle is closed with closedir on every return.
    const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folder.c_str()), ::closedir);
    if (!entries) {
        return;
    }
    while (const dirent* entry = ::readdir(entries.get())) {
        if (!IsNamedRequest(entry->d_name, prefixName)) {
            continue;
        }
        // Never through a link, never blocking on a FIFO: only the clients' own files count.
        const UniqueFd fd(::openat(::dirfd(entries.get()), entry->d_name,
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info;
        // A file is unlinked only when it is a regular file and its lock is free, meaning no
        // living client holds it; entries that fail open or fstat are skipped.
        if (fd.valid() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(::dirfd(entries.get()), entry->d_name, 0);
        }
    }
}

}  // namespace stationclient
