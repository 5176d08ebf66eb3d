#include "PictureFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <system_error>
#include <utility>

#include <opencv2/imgcodecs.hpp>

#include "UniqueFd.h"

namespace visionmod {

namespace {

std::string Extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension ? path.substr(dot) : std::string();
}

std::vector<uchar> Encode(const std::string& extension, const cv::Mat& picture) {
    std::vector<uchar> encoded;
    cv::imencode(extension, picture, encoded);
    return encoded;
}

bool WriteAll(int fd, const std::vector<uchar>& bytes) {
    const uchar* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// On a thread of its own, or, when no thread can be had, here when its result is asked for: a
// machine short of threads still gets its pictures.
template <typename Work>
std::shared_future<std::vector<uchar>> EncodeAside(Work work) {
    try {
        return std::async(std::launch::async, work).share();
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work).share();
    }
}

}  // namespace

bool PublishFile(const std::string& path, const std::vector<uchar>& bytes) {
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Hidden, and in the same directory so that the rename cannot cross file systems.
    std::string temporary = directory + "." + name + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    // Pictures are for other users to read, as a file created with mode 0644 would be. Not
    // synced: the rename alone already shows readers a whole file.
    const bool written = ::fchmod(fd.get(), 0644) == 0 && WriteAll(fd.get(), bytes);
    const int closed = ::close(fd.release());
    if (written && closed == 0 && std::rename(temporary.c_str(), path.c_str()) == 0) {
        return true;
    }
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return false;
}

bool WritePicture(const std::string& path, const cv::Mat& picture) {
    return PublishFile(path, Encode(Extension(path), picture));
}

std::vector<bool> WritePictures(const std::vector<PictureFile>& files) {
    // One encoding per distinct picture and format; every one after the first on a thread of
    // its own, the first on this thread meanwhile.
    std::map<std::pair<const cv::Mat*, std::string>, std::shared_future<std::vector<uchar>>>
        encodings;
    std::vector<std::shared_future<std::vector<uchar>>> perFile;
    std::packaged_task<std::vector<uchar>()> first;
    for (const PictureFile& file : files) {
        const auto key = std::make_pair(file.picture, Extension(file.path));
        auto found = encodings.find(key);
        if (found == encodings.end()) {
            auto work = [key] { return Encode(key.second, *key.first); };
            std::shared_future<std::vector<uchar>> encoding;
            if (encodings.empty()) {
                first = std::packaged_task<std::vector<uchar>()>(work);
                encoding = first.get_future().share();
            } else {
                encoding = EncodeAside(work);
            }
            found = encodings.emplace(key, encoding).first;
        }
        perFile.push_back(found->second);
    }
    if (first.valid()) {
        first();
    }
    std::vector<bool> written;
    for (size_t i = 0; i < files.size(); ++i) {
        written.push_back(PublishFile(files[i].path, perFile[i].get()));
    }
    return written;
}

}  // namespace visionmod
