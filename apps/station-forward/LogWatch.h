// Tells the forwarder when the results log may hold new records, without polling it busily: every
// commit writes the log's -wal file, and inotify on the log's folder reports that write. A commit
// becomes visible to readers a moment after its write (once it is flushed to storage), so the
// forwarder looks again a few times shortly after each event (see Forwarder). Where the folder
// does not exist yet, or inotify cannot be had, the forwarder's slow periodic look still finds
// the records.
#pragma once

#include <string>

namespace stationforward {

class LogWatch {
  public:
    explicit LogWatch(const std::string& database);
    ~LogWatch();
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    // The descriptor to poll for reading; -1 without inotify.
    int Fd() const { return fd_; }
    // Reads every pending event; true when one concerns the log's files.
    bool Drain();
    // Watches the log's folder if it was not watched yet (it did not exist); true when watched.
    bool Refresh();

  private:
    std::string directory_;
    std::string name_;
    int fd_ = -1;
    int watch_ = -1;
};

}  // namespace stationforward
