/*
 * Loads the page's files into a map at construction and answers lookups from it. It keeps only
 * regular files directly in the folder whose extension is in the type table, each with its content
 * type. Find maps "/" to index.html and "/NAME" to that entry, refusing any path with a further
 * slash, so a lookup never touches the disk. The constructor refuses a folder without index.html,
 * which lets Find use at() for "/" without it throwing.
 */
#include "PageFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace stationweb {

namespace {

// No page file is anywhere near this; a larger one is a mistake in the folder.
constexpr off_t kLargestFile = 4 << 20;

// The type is chosen by the text from the last dot: "app.min.js" gives ".js". A name with no dot,
// or an unlisted or upper-case extension such as ".HTML", gets nothing.
std::optional<std::string> ContentType(const std::string& name) {
    static const std::map<std::string, std::string> kTypes = {
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"}};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return std::nullopt;
    }
    const auto type = kTypes.find(name.substr(dot));
    return type == kTypes.end() ? std::nullopt : std::optional<std::string>(type->second);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // An open that failed leaves `in` failed and throws here; an empty file reads as empty
    // content.
    if (!in) {
        throw std::runtime_error("cannot read the page file " + path);
    }
    return content.str();
}

}  // namespace

PageFiles::PageFiles(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        throw std::runtime_error("cannot read the page's folder " + folder);
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        const std::optional<std::string> type = ContentType(name);
        std::string path = folder + "/";
        path += name;
        struct stat info {};
        // "." and ".." have no known extension and drop out here. stat follows links, so a link to
        // a regular file is read as that file.
        if (!type || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        // kLargestFile is 4 MiB; a single larger file stops the start instead of being skipped.
        if (info.st_size > kLargestFile) {
            throw std::runtime_error("the page file " + path + " is too large");
        }
        files_[name] = PageFile{*type, ReadAll(path)};
    }
    if (files_.count("index.html") == 0) {
        throw std::runtime_error("the page's folder " + folder + " has no index.html");
    }
}

const PageFile* PageFiles::Find(const std::string& path) const {
    if (path == "/") {
        return &files_.at("index.html");
    }
    // "/app.js" is looked up as "app.js", while "/x/app.js", "app.js", "" and "/?" give nullptr.
    if (path.size() < 2 || path[0] != '/' || path.find('/', 1) != std::string::npos) {
        return nullptr;
    }
    const auto file = files_.find(path.substr(1));
    return file == files_.end() ? nullptr : &file->second;
}

}  // namespace stationweb
