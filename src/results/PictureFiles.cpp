/*
 * Stores each record's picture as a file named by its ID in a folder beside the database, with a
 * .png or .jpg extension. PreparePictureFile creates an empty file and flushes the folder in
 * advance, so StorePictureFile only has to write and fdatasync the data. If the prepared file has
 * vanished, it creates the file again and flushes the folder then. LoadPictureFile reads a picture
 * back. RemovePictureFiles deletes by ID range, and RemoveStalePictureFiles deletes by scanning
 * the folder.
 */
#include "PictureFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "DurableFiles.h"
#include "ResultsError.h"

namespace stationresults {

namespace {

const char* Extension(PictureFormat format) {
    // Every format other than kPng is stored as ".jpg".
    return format == PictureFormat::kPng ? ".png" : ".jpg";
}

void Flush(const std::string& path, int flags) {
    // `flags` lets the same helper open a directory (O_DIRECTORY) for flushing.
    const Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        ThrowFileError("cannot flush", path, errno);
    }
}

}  // namespace

std::string PictureDirectory(const std::string& databasePath) {
    // "results.db" gives "results.db-pictures".
    return databasePath + "-pictures";
}

std::string PictureFilePath(const std::string& databasePath, std::int64_t id,
                            PictureFormat format) {
    // ID 42 as PNG gives "results.db-pictures/42.png".
    return PictureDirectory(databasePath) + "/" + std::to_string(id) + Extension(format);
}

void EnsurePictureDirectory(const std::string& databasePath) {
    const std::string dir = PictureDirectory(databasePath);
    // An existing entry at that name is accepted; 0750 applies only when the folder is created,
    // reduced by the umask.
    if (::mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) {
        ThrowFileError("cannot make the picture folder", dir, errno);
    }
}

bool PreparePictureFile(const std::string& path) {
    {
        const Fd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
        if (fd.get() < 0) {
            if (errno == EEXIST) {
                return false;
            }
            ThrowFileError("cannot create", path, errno);
        }
    }
    // Flushing the folder puts the new entry on storage, which lets StorePictureFile skip that
    // step later.
    Flush(DirectoryOf(path), O_RDONLY | O_DIRECTORY);
    return true;
}

void StorePictureFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      bool prepared) {
    constexpr int kFlags = O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    // A prepared file that is gone (another writer opened the log) is made again, and flushed as
    // a new one.
    int opened = prepared ? ::open(path.c_str(), kFlags) : -1;
    // True only when the prepared file could be opened; its directory entry is then already
    // flushed.
    const bool entryOnStorage = opened >= 0;
    if (!entryOnStorage) {
        // O_TRUNC empties any existing content, so a partial earlier write is replaced rather than
        // appended to.
        opened = ::open(path.c_str(), kFlags | O_CREAT, 0640);
    }
    {
        const Fd fd(opened);
        if (fd.get() < 0) {
            ThrowFileError("cannot create", path, errno);
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ThrowFileError("cannot write", path, n < 0 ? errno : ENOSPC);
            }
            done += static_cast<std::size_t>(n);
        }
        // The data and the size; the rest of the inode is not needed to read the picture back.
        if (::fdatasync(fd.get()) != 0) {
            ThrowFileError("cannot flush", path, errno);
        }
    }
    // The folder is flushed only when the file was created here, not when a prepared one was
    // reused.
    if (!entryOnStorage) {
        Flush(DirectoryOf(path), O_RDONLY | O_DIRECTORY);
    }
}

std::optional<std::vector<std::uint8_t>> LoadPictureFile(const std::string& path) {
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // A missing picture gives nothing; a symbolic link fails through O_NOFOLLOW and throws.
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
    // Covers the range (after, upTo]: with after 3 and upTo 5, IDs 4 and 5 are removed in both
    // formats, and unlink failures such as a missing file are ignored.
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
        const char* name = entry->d_name;
        char* end = nullptr;
        // strtoll reads the leading number, so "7.png" gives 7; "." and ".." parse nothing and are
        // skipped by end == name.
        const long long id = std::strtoll(name, &end, 10);
        // Any entry whose name begins with a number no greater than upTo is removed, whatever
        // follows the number.
        if (end != name && id <= upTo) {
            ::unlinkat(::dirfd(folder), name, 0);
        }
    }
    ::closedir(folder);
}

}  // namespace stationresults
