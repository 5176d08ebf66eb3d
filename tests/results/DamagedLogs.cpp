/*
 * Builds the three damages once and hands out the same list to every caller. Each damage reads the
 * log with its write-ahead log folded into the file, changes the bytes in memory and writes them
 * back over the database. The connection is closed before the read, so the file on disk holds
 * every committed page when it is changed.
 */
#include "DamagedLogs.h"

#include <SQLiteCpp/Database.h>

#include <stdexcept>

#include "TestSupport.h"

namespace resultstest {

namespace {

// Everything in the file itself, none of it left in the write-ahead log.
std::string CheckpointedFile(const std::string& database) {
    {
        SQLite::Database db(database, SQLite::OPEN_READWRITE);
        // TRUNCATE copies every logged page into the database file and leaves the write-ahead log
        // empty, so damage to the file reaches records that were still only in the log.
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return testsupport::ReadFile(database);
}

void Rewrite(const std::string& database, const std::function<void(std::string&)>& change) {
    std::string content = CheckpointedFile(database);
    change(content);
    testsupport::WriteFile(database, content);
}

}  // namespace

const std::vector<Damage>& Damages() {
    static const std::vector<Damage> damages = {
        {"whole pages overwritten in the middle",
         [](const std::string& database) {
             Rewrite(database, [](std::string& content) {
                 // The log's pages are 1 KB; two of them, from a page boundary.
                 const std::size_t page = 1024;
                 // Rounds half the size down to a page boundary: 9000 bytes give 4500, then 4096,
                 // and bytes 4096 to 6143 are overwritten.
                 const std::size_t from = content.size() / 2 / page * page;
                 // Two whole pages must lie past the boundary, or the damage would grow the file
                 // rather than overwrite it.
                 if (content.size() < from + 2 * page) {
                     throw std::runtime_error("the log is too small to damage its middle");
                 }
                 content.replace(from, 2 * page, 2 * page, '\x5a');
             });
         }},
        {"its second half cut off",
         [](const std::string& database) {
             Rewrite(database, [](std::string& content) { content.resize(content.size() / 2); });
         }},
        {"not an SQLite file at all",
         [](const std::string& database) {
             Rewrite(database, [](std::string& content) {
                 content.assign(content.size(), '\0');
                 // The header's first 32 bytes become plain text over a file of zeros, so nothing
                 // of the SQLite format is left.
                 content.replace(0, 32, "results exported by hand, v1 \n\n");
             });
         }},
    };
    return damages;
}

}  // namespace resultstest
