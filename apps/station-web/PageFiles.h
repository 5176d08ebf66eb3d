// The page's files (HTML, CSS, JavaScript, pictures), read once at start from their folder and
// served from memory by name: a request names one of them or nothing, so no request reaches
// the file system.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace stationweb {

struct PageFile {
    std::string contentType;
    std::string content;
};

class PageFiles {
  public:
    // Reads every file of `folder` (not its subfolders) whose kind it knows (.html, .css, .js,
    // .svg, .png, .ico). Throws std::runtime_error when the folder cannot be read or holds no
    // index.html.
    explicit PageFiles(const std::string& folder);

    // The file for a request's path: "/" is index.html, "/NAME" the file NAME.
    const PageFile* Find(const std::string& path) const;

  private:
    std::map<std::string, PageFile> files_;
};

}  // namespace stationweb
