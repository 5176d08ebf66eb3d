// The log's pictures, as files beside the database: a picture is written once, where in the
// database (WAL mode) its pages would be written twice, to the write-ahead log and back.
//
// The pictures of the log at PATH are in the folder PATH-pictures/, one file per record named by
// its ID and format ("42.jpg", "43.png"). The writer flushes a picture (and its folder entry) to
// storage before it commits the record that names it, so whoever sees the record finds its
// picture whole; pruning removes the files after it commits. A file that no record names (a write
// cut short, one made ready for a record that never came, or in another format than its record's)
// is never read: the next record of that ID replaces it, or pruning removes it with its ID.
//
// Flushing the folder is the dearest part of a commit, so the writer makes the next record's file
// (empty) after it has answered: at the commit only the picture's own data is flushed.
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

// Makes an empty file at `path` and flushes its folder entry to storage; false, and nothing
// changed, when a file stands there already. Throws ResultsError.
bool PreparePictureFile(const std::string& path);

// Puts `bytes` at `path` and flushes them to storage; the folder entry too unless the file was
// `prepared` (PreparePictureFile). Throws ResultsError.
void StorePictureFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      bool prepared);

// The file's bytes; nothing when there is no file. Throws ResultsError when it cannot be read.
std::optional<std::vector<std::uint8_t>> LoadPictureFile(const std::string& path);

// Removes the pictures of the IDs after `after` up to `upTo`, of either format.
void RemovePictureFiles(const std::string& databasePath, std::int64_t after, std::int64_t upTo);

// Removes every picture file up to `upTo`: what a prune cut short by a crash left behind.
void RemoveStalePictureFiles(const std::string& databasePath, std::int64_t upTo);

}  // namespace stationresults
