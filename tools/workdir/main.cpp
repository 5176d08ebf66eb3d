// station-workdir: lays out the working directory of a station run away from the board, as the
// tests and the benchmarks lay out theirs. See tools/README.md.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CommandLine.h"
#include "StationDir.h"

// The function-try-block turns any exception from reading or laying out into a message with the
// program's name and exit status 1.
int main(int argc, char* argv[]) try {
    CLI::App app(
        "Lays out the working directory of a station run away from the board: its "
        "settings file, exchange folder, mock picture and a power-off command that "
        "only records that it was asked for.",
        "station-workdir");
    stationcli::Standardise(app);
    std::string mockPicture;
    std::string dir;
    app.add_option("--mock-picture", mockPicture,
                   "the picture the core answers with without a camera")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("DIR", dir, "the working directory; made if it does not exist")->required();
    // When Parse returns a value, main exits with it and goes no further.
    if (const auto status = stationcli::Parse(app, argc, argv)) {
        return *status;
    }

    // Binary mode passes the picture's bytes through unchanged.
    std::ifstream picture(mockPicture, std::ios::binary);
    if (!picture) {
        throw std::runtime_error("cannot read " + mockPicture);
    }
    std::ostringstream bytes;
    bytes << picture.rdbuf();
    // This makes DIR and any missing parents, because LayOut's mkdir creates only one level below
    // an existing directory.
    std::filesystem::create_directories(dir);
    stationdir::LayOut(dir, stationdir::DefaultSettings(), bytes.str());
    return 0;
} catch (const std::exception& error) {
    std::cerr << "station-workdir: " << error.what() << "\n";
    return 1;
}
