/*
 * Keeps the log's consumers table and turns retention limits into a prune plan. RegisterConsumer
 * and RemoveConsumer reach the database through OnLog. ReadHold and PlanPruning never touch the
 * database: the writer reads each hold file with ReadHold, gathers the counts and the smallest
 * hold into PruneFacts, and PlanPruning turns those facts into a plan.
 */
#include "Retention.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "DurableFiles.h"
#include "ResultsError.h"
#include "ResultsSchema.h"

namespace stationresults {

namespace {

std::int64_t NowUtcMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A hundredth of a limit, at least one unit: how far below it a prune goes.
std::int64_t Margin(std::int64_t limit) {
    // Integer division, floored at one: a limit of 300000 gives 3000, and a limit of 50 gives 0,
    // raised to 1.
    return std::max<std::int64_t>(1, limit / 100);
}

// Refuses a database that HoldsLog rejects, and rethrows SQLite errors as ResultsError with the
// path, so callers catch a single error type.
template <typename Action>
auto OnLog(const std::string& databasePath, Action action) {
    try {
        SQLite::Database db = OpenForWriting(databasePath);
        if (!HoldsLog(db)) {
            throw ResultsError("no results log at " + databasePath);
        }
        return action(db);
    } catch (const SQLite::Exception& error) {
        throw ResultsError("results log " + databasePath + ": " + error.what());
    }
}

}  // namespace

void RegisterConsumer(const std::string& databasePath, const std::string& name,
                      const std::string& holdFile) {
    if (name.empty() || holdFile.empty()) {
        throw ResultsError("a consumer needs a name and a hold file");
    }
    OnLog(databasePath, [&](SQLite::Database& db) {
        // OR REPLACE means a row that clashes on a unique column is replaced instead of failing
        // the insert.
        SQLite::Statement insert(db, "INSERT OR REPLACE INTO consumers VALUES(?, ?, ?)");
        insert.bind(1, name);
        insert.bind(2, holdFile);
        insert.bind(3, static_cast<std::int64_t>(NowUtcMs()));
        insert.exec();
        return true;
    });
}

bool RemoveConsumer(const std::string& databasePath, const std::string& name) {
    return OnLog(databasePath, [&](SQLite::Database& db) {
        SQLite::Statement remove(db, "DELETE FROM consumers WHERE name = ?");
        remove.bind(1, name);
        // exec returns the number of rows changed, so zero means no consumer had that name.
        return remove.exec() > 0;
    });
}

Hold ReadHold(const Consumer& consumer) {
    Hold hold;
    std::optional<std::string> text;
    try {
        // A read error becomes the hold's problem, not a throw: the caller gets a Hold with no ID,
        // which holds everything.
        text = ReadSmallFile(consumer.holdFile, 4096);
    } catch (const ResultsError& error) {
        hold.problem = error.what();
        return hold;
    }
    if (!text) {
        hold.problem = "no hold file " + consumer.holdFile;
        return hold;
    }
    // Only the first line counts: "1234\n" gives "1234", and a file without a line feed is taken
    // whole.
    const std::string line = text->substr(0, text->find('\n'));
    char* end = nullptr;
    errno = 0;
    // strtoll skips leading whitespace, so " 12" is accepted. "12a" fails on *end, "-1" fails on
    // id < 0, and an out-of-range value fails on errno.
    const long long id = std::strtoll(line.c_str(), &end, 10);
    if (line.empty() || *end != '\0' || errno != 0 || id < 0) {
        hold.problem = "the hold file " + consumer.holdFile + " does not start with a record ID";
        return hold;
    }
    hold.takenId = id;
    return hold;
}

PrunePlan PlanPruning(const RetentionLimits& limits, const PruneFacts& facts) {
    PrunePlan plan;
    // By default nothing is pruned; a value of firstId - 1 means no record.
    plan.recordsThrough = facts.firstId - 1;
    if (facts.lastId < facts.firstId) {
        return plan;
    }
    const std::int64_t count = facts.lastId - facts.firstId + 1;
    // With the default 300000 and records 1..300000, the margin is 3000, keep is 297000 and
    // recordsThrough is 3000.
    if (limits.maxRecords > 0 && count >= limits.maxRecords) {
        const std::int64_t keep =
            std::max<std::int64_t>(1, limits.maxRecords - Margin(limits.maxRecords));
        plan.recordsThrough = facts.lastId - keep;
    }
    if (limits.maxAgeDays > 0) {
        plan.recordsThrough = std::max(plan.recordsThrough, facts.firstYoungId - 1);
    }
    // The newest record always stays, and no record past the smallest hold goes; a hold of 2000
    // cuts the 3000 above down to 2000.
    plan.recordsThrough = std::min({plan.recordsThrough, facts.lastId - 1, facts.holdId});
    // Keeps a hold below firstId from giving a value further below it; the result still means no
    // record.
    plan.recordsThrough = std::max(plan.recordsThrough, facts.firstId - 1);

    if (facts.pictureBytes >= limits.maxPictureBytes) {
        // At the default 1 GiB limit, pictures that reach it free 10737418 bytes more than the
        // excess.
        plan.pictureBytesToFree =
            facts.pictureBytes - limits.maxPictureBytes + Margin(limits.maxPictureBytes);
    }
    if (facts.freeBytes < limits.minFreeBytes) {
        plan.pictureBytesToFree =
            std::max(plan.pictureBytesToFree,
                     limits.minFreeBytes - facts.freeBytes + Margin(limits.minFreeBytes));
    }
    // No more can be freed than the pictures hold.
    plan.pictureBytesToFree = std::min(plan.pictureBytesToFree, facts.pictureBytes);
    return plan;
}

}  // namespace stationresults
