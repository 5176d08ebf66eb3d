#include "LogWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace stationforward {

namespace {

// A commit's write, a file created or put in place (a new log, its -wal), one removed or moved
// away (the log replaced), the folder itself gone.
constexpr std::uint32_t kEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE |
                                  IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

LogWatch::LogWatch(const std::string& database) {
    const size_t slash = database.rfind('/');
    directory_ = slash == std::string::npos ? "." : database.substr(0, slash == 0 ? 1 : slash);
    name_ = slash == std::string::npos ? database : database.substr(slash + 1);
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    Refresh();
}

LogWatch::~LogWatch() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool LogWatch::Refresh() {
    if (fd_ >= 0 && watch_ < 0) {
        watch_ = inotify_add_watch(fd_, directory_.c_str(), kEvents | IN_ONLYDIR);
    }
    return watch_ >= 0;
}

bool LogWatch::Drain() {
    bool concerned = false;
    alignas(inotify_event) char buffer[8192];
    while (fd_ >= 0) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                // The folder went: watch it again once it is back.
                inotify_rm_watch(fd_, watch_);
                watch_ = -1;
                concerned = true;
                continue;
            }
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                concerned = true;
                continue;
            }
            // "results.db", "results.db-wal", "results.db-journal": the log's own files.
            const std::string name = event->len > 0 ? event->name : "";
            if (name.rfind(name_, 0) == 0) {
                concerned = true;
            }
        }
    }
    return concerned;
}

}  // namespace stationforward
