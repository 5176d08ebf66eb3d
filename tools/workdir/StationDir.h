// The working directory of a station run away from the board (tests, benchmarks, the demo): its
// settings file, its exchange folder, the stored picture of the mock camera, and a power-off
// command that only records that it was asked for.
#pragma once

#include <map>
#include <string>

namespace stationdir {

// The settings file's values for a station whose files all lie in its working directory:
// exchange files in exchange/, the mock picture in configs/, and the measuring region of the
// board's settings file.
std::map<std::string, std::string> DefaultSettings();

// Lays out the existing directory `dir`: configs/appconfig.toml holding `settings` in the table
// "jsonfiler" (every value a string, as the core reads them), configs/mock.png holding
// `mockPicture`, an empty exchange/ folder, and an executable "shutdown" that appends its
// arguments to shutdown.log, so that the core's power-off leaves "-P now" there. Files already
// there are replaced. Throws std::runtime_error on failure.
void LayOut(const std::string& dir, const std::map<std::string, std::string>& settings,
            const std::string& mockPicture);

}  // namespace stationdir
