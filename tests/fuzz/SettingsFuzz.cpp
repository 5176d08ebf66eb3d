// Fuzz target: a settings file's bytes through the loader (with the lines it reports), and the
// region offsets on to the whole pixels the entry point makes of them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CoreParams.h"
#include "NumberConversion.h"
#include "SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CoreParams& params = *CoreParams::getInstance();
    SettingsReport report;
    if (LoadSettingsText(std::string(reinterpret_cast<const char*>(data), size), params, &report)) {
        TruncateToInt(params.RegionOffsetX);
        TruncateToInt(params.RegionOffsetY);
    }
    return 0;
}
