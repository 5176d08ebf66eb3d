/*
 * Creates a uniquely named directory with mkdtemp under the system temporary directory, throwing
 * on failure, and removes it with everything in it on destruction.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace harness {

TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path() / "station-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace harness
