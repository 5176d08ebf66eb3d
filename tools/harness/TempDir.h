// A working directory of its own for each run, removed with everything in it afterwards.
#pragma once

#include <string>

namespace harness {

// A fresh directory under the system's temporary directory.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace harness
