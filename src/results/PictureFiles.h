// The log's pictures, as files beside the database: a picture is written once, where in the
// database (WAL mode) its pages would be written twice, to the write-ahead log and back.
//
// The pictures of the log at PATH are in the folder PATH-pictures/, one file per record named by
// its ID and format ("42.jpg", "43.png"). The writer puts a picture in place whole and flushes it
// (and the folder) to storage before it commits the record that names it, so whoever sees the
// record finds its picture; pruning removes the files after it commits. A file whose ID is not
// in the log (a crash between the two) is never read, and the next record of that ID replaces it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ResultRecord.h"

namespace stationresults {

std::string PictureDirectory(const std::string& databasePath);
std::string PictureFilePath(const std::string& databasePath, std::int64_t id, PictureFormat format);

// Makes the folder (mode 0750) if it is missing. Throws ResultsError.
void EnsurePictureDirectory(const std::string& databasePath);

// Puts `bytes` at `path` whole and flushed to storage, folder entry included. Throws ResultsError.
void StorePictureFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The file's bytes; nothing when there is no file. Throws ResultsError when it cannot be read.
std::optional<std::vector<std::uint8_t>> LoadPictureFile(const std::string& path);

// Removes the pictures of the IDs after `after` up to `upTo`, of either format.
void RemovePictureFiles(const std::string& databasePath, std::int64_t after, std::int64_t upTo);

// Removes every picture file up to `upTo` and every unfinished one: what a prune or a write cut
// short by a crash left behind.
void RemoveStalePictureFiles(const std::string& databasePath, std::int64_t upTo);

}  // namespace stationresults
