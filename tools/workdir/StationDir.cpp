#include "StationDir.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace stationdir {

namespace {

// The keys in the order the core reads them.
constexpr std::array<const char*, 13> kKeys = {"RequestJsonFilePath",
                                               "ResponseJsonFilePath",
                                               "RequestTempJsonFilePath",
                                               "ResponseTempJsonFilePath",
                                               "AutomesureTempJsonFilePath",
                                               "AutomesureJsonFilePath",
                                               "MockPngFile",
                                               "MockPngFile2",
                                               "PhotoPath",
                                               "RegionOffsetX",
                                               "RegionOffsetY",
                                               "RegionWidth",
                                               "RegionHeight"};

// A TOML basic string.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

void Write(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // A failed open leaves the stream failed too, so this one check covers both opening and
    // writing.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

void MakeFolder(const std::string& path) {
    // EEXIST is accepted so that laying out the same directory again works. mkdir makes only the
    // last component, so dir itself must already exist.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
}

}  // namespace

std::map<std::string, std::string> DefaultSettings() {
    return {
        {"RequestJsonFilePath", "exchange/request.json"},
        {"ResponseJsonFilePath", "exchange/response.json"},
        {"RequestTempJsonFilePath", "exchange/request.json.tmp"},
        {"ResponseTempJsonFilePath", "exchange/response.json.tmp"},
        {"AutomesureTempJsonFilePath", "exchange/automeasure.json.tmp"},
        {"AutomesureJsonFilePath", "exchange/automeasure.json"},
        {"MockPngFile", "configs/mock.png"},
        {"MockPngFile2", "exchange/mock.png.tmp"},
        {"PhotoPath", "exchange/photo.png"},
        {"RegionOffsetX", "0"},
        {"RegionOffsetY", "40"},
        {"RegionWidth", "680"},
        {"RegionHeight", "550"},
    };
}

void LayOut(const std::string& dir, const std::map<std::string, std::string>& settings,
            const std::string& mockPicture) {
    MakeFolder(dir + "/configs");
    MakeFolder(dir + "/exchange");

    std::string toml =
        "# Settings of a station laid out by station-workdir; relative paths are relative to\n"
        "# its working directory.\n"
        "[jsonfiler]\n";
    // A key missing from settings is left out, not written empty.
    for (const char* key : kKeys) {
        const auto value = settings.find(key);
        if (value != settings.end()) {
            toml += std::string(key) + " = " + Quoted(value->second) + "\n";
        }
    }
    for (const auto& [key, value] : settings) {
        // std::string compared with const char* compares contents, so keys already written by the
        // first loop are skipped here.
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
            toml += key + " = " + Quoted(value) + "\n";
        }
    }
    Write(dir + "/configs/appconfig.toml", toml);
    Write(dir + "/configs/mock.png", mockPicture);

    // The core powers the board off with "/bin/sh shutdown -P now" in its working directory.
    const std::string powerOff = dir + "/shutdown";
    Write(powerOff, "#!/bin/sh\necho \"$@\" >> shutdown.log\n");
    // The file is made executable only after it is written, because ofstream creates it with the
    // default mode.
    if (::chmod(powerOff.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + powerOff +
                                 " executable: " + std::strerror(errno));
    }
}

}  // namespace stationdir
