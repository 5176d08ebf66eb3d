/*
 * Reads and writes whole files for the harness, throwing on failure rather than returning codes.
 * ReadFile and WriteFile go through iostreams and throw std::runtime_error, while FileExists and
 * FileIdentity only report. WriteFileAtomically works on raw descriptors so it can set the mode
 * and throw std::system_error with errno, writing a temporary of its own beside the target and
 * renaming it over.
 */
#include "Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace harness {

namespace {

// Takes the error code as an argument so callers can save errno before cleanup calls overwrite it.
[[noreturn]] void Fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    // symlink_status looks at a link itself, and the ignored error makes a failed lookup count as
    // absent rather than throw.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so the identity is that of the file a link points to.
    if (stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return std::make_pair(info.st_dev, info.st_ino);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

void WriteFileAtomically(const std::string& path, const std::string& content) {
    std::string temporary = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX in place with a unique suffix, so temporary then holds the real
    // name used below.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        Fail(errno, "mkstemp " + temporary);
    }
    // Any step that fails leaves nothing behind.
    const auto failed = [&](int error, const std::string& what) {
        close(fd);
        unlink(temporary.c_str());
        Fail(error, what + " " + temporary);
    };
    // mkstemp makes the file private; the file it stands for is read by other programs.
    if (fchmod(fd, 0644) != 0) {
        failed(errno, "fchmod");
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        // A write interrupted by a signal is retried; a short write continues from where it
        // stopped.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO is reported for it.
            failed(n == 0 ? EIO : errno, "write");
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    // The temporary sits in the same directory as path, so rename replaces path in one step.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        // errno is saved before unlink can change it.
        const int error = errno;
        unlink(temporary.c_str());
        Fail(error, "rename " + temporary);
    }
}

}  // namespace harness
