// The one writer of a results log: the core. It commits each record, with its picture, before the
// core answers, and prunes and checkpoints afterwards.
//
// A record is committed in one transaction: the writer takes the log's write lock, reads the
// newest record (or the anchor), gives the new record the next ID and the counters that follow,
// chains and signs it, and inserts it and its picture. So IDs stay gap-free whoever else opens
// the log, and a commit that returned is on storage (synchronous=FULL).
//
// Not thread-safe: one thread (the core's request server) uses it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ResultRecord.h"
#include "ResultsSchema.h"
#include "Retention.h"
#include "SigningKey.h"

namespace stationresults {

struct WriterOptions {
    std::string databasePath;
    // The signing key; empty: databasePath + ".key" (DefaultKeyPath).
    std::string keyPath;
    RetentionLimits limits;
    // Milliseconds since 1970 UTC: the records' time and the age limit. The system clock when
    // empty; tests give their own.
    std::function<std::int64_t()> utcNowMs;
};

std::string DefaultKeyPath(const std::string& databasePath);

// What one Housekeep did.
struct Housekeeping {
    std::int64_t recordsPruned = 0;
    std::int64_t picturesPruned = 0;
    std::int64_t pictureBytesPruned = 0;
    bool checkpointed = false;
    // One line per consumer whose hold file tells no ID, naming the consumer and why.
    std::vector<std::string> holdProblems;
};

class ResultsWriter {
  public:
    // Opens the log, creating the database when there is none, and the key when there is none
    // and the log is new. Throws ResultsError: the folder is missing or not writable, the file is
    // not a results log, the key is missing for an existing log, or the log is signed by another
    // key than the one at keyPath.
    explicit ResultsWriter(WriterOptions options);
    ~ResultsWriter();
    ResultsWriter(const ResultsWriter&) = delete;
    ResultsWriter& operator=(const ResultsWriter&) = delete;

    // Commits one record with its picture (a picture of format kNone, or without bytes, is none)
    // and returns it as stored: ID, times, counters, picture digest, chain hash, signature.
    // Throws ResultsError (the storage is full, the database is broken or locked): then the
    // caller must not hand out an ID. Rarely, a commit whose flush to storage failed still turns
    // up in the log later (after a crash, SQLite recovers what reached the file); that is an ID
    // no answer carried, which verifies like any other. After a failure, and whenever the
    // database file has been replaced or removed, the next call opens the log afresh.
    Record Append(const RecordContent& content, const Picture& picture);

    // Prunes past the limits (Retention.h), checkpoints the log and makes the next record's
    // picture file ready (PictureFiles.h); meant for after the answer, since it may take a while.
    // Throws ResultsError.
    Housekeeping Housekeep();

    const LogIdentity& Identity() const { return identity_; }
    const std::string& DatabasePath() const { return options_.databasePath; }
    const std::string& KeyPath() const { return options_.keyPath; }
    // The key was made when this writer opened the log.
    bool KeyCreated() const { return keyCreated_; }
    // Bytes of pictures in the log, as the writer keeps count.
    std::int64_t PictureBytes() const { return pictureBytes_; }

  private:
    struct Tail;

    void Open();
    void EnsureOpen();
    Tail ReadTail();
    // Makes the file of the next record's picture, in the format of the last one, ahead.
    void PrepareNextPicture();
    PruneFacts GatherFacts(std::vector<std::string>& holdProblems);
    void Prune(const PrunePlan& plan, std::int64_t holdId, Housekeeping& report);
    std::int64_t Now() const;

    WriterOptions options_;
    std::unique_ptr<SQLite::Database> db_;
    std::unique_ptr<SigningKey> key_;
    LogIdentity identity_;
    bool keyCreated_ = false;
    // The database file the connection has open; another file at the path means a new log.
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // The database file last found sound throughout.
    dev_t checkedDevice_ = 0;
    ino_t checkedInode_ = 0;
    std::int64_t pictureBytes_ = 0;
    // The newest ID in the log, as this writer knows it.
    std::int64_t lastId_ = 0;
    // The picture file made ready for the next record, and the format it is made in.
    std::string preparedPicture_;
    std::int64_t preparedId_ = 0;
    PictureFormat nextPictureFormat_ = PictureFormat::kNone;
    // Written to the log since the last checkpoint, roughly.
    std::int64_t bytesSinceCheckpoint_ = 0;
};

}  // namespace stationresults
