/*
 * Writes small files so that a power cut leaves either the old content or the new. WriteTemporary
 * creates a mkostemp file beside the target, sets its mode, writes it and optionally fsyncs it.
 * ReplaceFile renames it over the target, while CreateFileExclusively links it only where nothing
 * exists; both then flush the directory entry. Fd closes a descriptor when it goes out of scope,
 * ThrowFileError formats every failure as ResultsError, and ReadSmallFile reads a whole file under
 * a size cap.
 */
#include "DurableFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ResultsError.h"

namespace stationresults {

void ThrowFileError(const std::string& what, const std::string& path, int error) {
    throw ResultsError(what + " " + path + ": " + std::strerror(error));
}

Fd::~Fd() {
    if (fd_ >= 0) {
        // Not retried on EINTR: on Linux the descriptor is gone either way.
        ::close(fd_);
    }
}

namespace {

// A write that returns 0 is reported as ENOSPC, since errno says nothing in that case.
void WriteAll(int fd, const std::string& content, const std::string& path) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ThrowFileError("cannot write", path, n < 0 ? errno : ENOSPC);
        }
        done += static_cast<std::size_t>(n);
    }
}

// The rename or link only survives a power cut once the directory itself has been flushed.
void SyncDirectory(const std::string& path) {
    const std::string dir = DirectoryOf(path);
    const Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        ThrowFileError("cannot flush the directory", dir, errno);
    }
}

// A fresh file beside `path`, written and (with `durable`) flushed; returns its name.
std::string WriteTemporary(const std::string& path, const std::string& content, unsigned mode,
                           bool durable) {
    std::string name = path + ".XXXXXX";
    // mkostemp rewrites the X's in place, so it gets a writable, NUL-terminated copy; name is then
    // reassigned to the actual file name.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const Fd fd(::mkostemp(buffer.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        ThrowFileError("cannot create a file beside", path, errno);
    }
    name.assign(buffer.data());
    try {
        // mkostemp makes the file 0600. The umask is left alone: it is the whole process's, and
        // other threads create files meanwhile.
        if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
            ThrowFileError("cannot set the mode of", name, errno);
        }
        WriteAll(fd.get(), content, name);
        if (durable && ::fsync(fd.get()) != 0) {
            ThrowFileError("cannot flush", name, errno);
        }
    } catch (...) {
        ::unlink(name.c_str());
        // Any failure after creation unlinks the temporary file before rethrowing; Fd closes the
        // descriptor as the scope ends.
        throw;
    }
    return name;
}

}  // namespace

// "/a/b" gives "/a", "/b" gives "/", "b" gives "."; a trailing slash is cut, so "a/" gives "a".
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        // A missing file is the one failure that returns nothing; every other open failure throws.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        ThrowFileError("cannot open", path, errno);
    }
    std::string content;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ThrowFileError("cannot read", path, errno);
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        // Checked after each chunk, so a file of exactly `limit` bytes is accepted and one byte
        // more throws EFBIG.
        if (content.size() > limit) {
            ThrowFileError("too large:", path, EFBIG);
        }
    }
}

void ReplaceFile(const std::string& path, const std::string& content, unsigned mode, bool durable) {
    const std::string temporary = WriteTemporary(path, content, mode, durable);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is saved before unlink can change it, so the reported error is the rename's.
        const int error = errno;
        ::unlink(temporary.c_str());
        ThrowFileError("cannot put in place", path, error);
    }
    // Without `durable` neither the file nor the directory is flushed, so the new content may be
    // lost in a power cut.
    if (durable) {
        SyncDirectory(path);
    }
}

bool CreateFileExclusively(const std::string& path, const std::string& content, unsigned mode) {
    const std::string temporary = WriteTemporary(path, content, mode, true);
    // link, unlike rename, never replaces what stands at the path.
    const int linked = ::link(temporary.c_str(), path.c_str());
    // Captured before the unlink below, which would overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        if (error == EEXIST) {
            return false;
        }
        ThrowFileError("cannot create", path, error);
    }
    SyncDirectory(path);
    return true;
}

}  // namespace stationresults
