// The optional settings table [results]: the results log, in which the core puts every answer on
// record before it answers. Without the table the core keeps no log and behaves as it always has.
#pragma once

#include <cstdint>
#include <string>

struct ResultsSettings {
    // The table is there: the log is on.
    bool enabled = false;
    // The log's database, relative to the working directory or absolute. Its folder must exist.
    std::string database;
    // The signing key; empty: the database's path with ".key" appended.
    std::string key;
    // How the picture of a measurement is kept: "jpeg", "png" or "none".
    std::string picture = "jpeg";
    int jpegQuality = 80;
    std::int64_t maxRecords = 300000;
    // 0: no limit by age.
    std::int64_t maxAgeDays = 0;
    std::int64_t maxPictureMb = 1024;
    std::int64_t minFreeMb = 256;
    // The health status file; empty: "status.json" beside the response file.
    std::string status;
    // How far an automeasure result must move to be a new one (see ResultNovelty.h).
    double newResultMm = 5;
    double newResultG = 20;
};
