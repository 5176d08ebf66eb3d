#include "PictureFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DurableFiles.h"
#include "ResultsError.h"

namespace stationresults {

namespace {

constexpr const char* kUnfinished = ".part";

const char* Extension(PictureFormat format) {
    return format == PictureFormat::kPng ? ".png" : ".jpg";
}

void Flush(const std::string& path, int flags) {
    const Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        ThrowFileError("cannot flush", path, errno);
    }
}

}  // namespace

std::string PictureDirectory(const std::string& databasePath) {
    return databasePath + "-pictures";
}

std::string PictureFilePath(const std::string& databasePath, std::int64_t id,
                            PictureFormat format) {
    return PictureDirectory(databasePath) + "/" + std::to_string(id) + Extension(format);
}

void EnsurePictureDirectory(const std::string& databasePath) {
    const std::string dir = PictureDirectory(databasePath);
    if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
        ThrowFileError("cannot make the picture folder", dir, errno);
    }
}

void StorePictureFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string unfinished = path + kUnfinished;
    {
        const Fd fd(::open(unfinished.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640));
        if (fd.get() < 0) {
            ThrowFileError("cannot create", unfinished, errno);
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                const int error = n < 0 ? errno : ENOSPC;
                ::unlink(unfinished.c_str());
                ThrowFileError("cannot write", unfinished, error);
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fdatasync(fd.get()) != 0) {
            const int error = errno;
            ::unlink(unfinished.c_str());
            ThrowFileError("cannot flush", unfinished, error);
        }
    }
    if (::rename(unfinished.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(unfinished.c_str());
        ThrowFileError("cannot put in place", path, error);
    }
    Flush(DirectoryOf(path), O_RDONLY | O_DIRECTORY);
}

std::optional<std::vector<std::uint8_t>> LoadPictureFile(const std::string& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        ThrowFileError("cannot open", path, errno);
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ThrowFileError("cannot read", path, errno);
        }
        if (n == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

void RemovePictureFiles(const std::string& databasePath, std::int64_t after, std::int64_t upTo) {
    for (std::int64_t id = after + 1; id <= upTo; ++id) {
        for (const PictureFormat format : {PictureFormat::kJpeg, PictureFormat::kPng}) {
            ::unlink(PictureFilePath(databasePath, id, format).c_str());
        }
    }
}

void RemoveStalePictureFiles(const std::string& databasePath, std::int64_t upTo) {
    const std::string dir = PictureDirectory(databasePath);
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        char* end = nullptr;
        const long long id = std::strtoll(name.c_str(), &end, 10);
        const bool unfinished = name.size() > std::strlen(kUnfinished) &&
                                name.compare(name.size() - std::strlen(kUnfinished),
                                             std::string::npos, kUnfinished) == 0;
        if (end != name.c_str() && (unfinished || id <= upTo)) {
            ::unlinkat(::dirfd(folder), name.c_str(), 0);
        }
    }
    ::closedir(folder);
}

}  // namespace stationresults
