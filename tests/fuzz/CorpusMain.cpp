// Runs a fuzz target once over each input named on the command line (files, or folders of
// files), for builds without libFuzzer: every seed and reproducer of a corpus is thereby a
// regression case under every compiler and sanitizer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const fs::path& argument) {
    if (!fs::is_directory(argument)) {
        return {argument};
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(argument)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char* argv[]) {
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        for (const fs::path& input : Inputs(argv[i])) {
            std::ifstream file(input, std::ios::binary);
            if (!file) {
                std::cerr << "cannot read " << input << "\n";
                return 1;
            }
            const std::string bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
            // Named first, so that the input that crashes is the last one on the console.
            std::cerr << "running " << input.string() << "\n";
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    std::cerr << "ran " << count << " inputs\n";
    // An empty or misnamed corpus would otherwise pass without checking anything.
    return count > 0 ? 0 : 1;
}
