#include "ExchangeClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "RequestFile.h"
#include "UniqueFd.h"

namespace stationclient {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The core removes a request just before it puts the response in place; a request gone for
// this long without a response was refused.
constexpr auto kRefusalGrace = 1s;

constexpr uint32_t kEvents =
    IN_OPEN | IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE | IN_ONLYDIR;

// 128 random bits: no two requests of any client ever share one.
std::string NewRequestId() {
    std::random_device entropy;
    std::ostringstream id;
    id << std::hex;
    for (int i = 0; i < 4; ++i) {
        id << std::setw(8) << std::setfill('0') << static_cast<uint32_t>(entropy());
    }
    return id.str();
}

std::string Failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string Seconds(std::chrono::milliseconds timeout) {
    std::ostringstream text;
    text << static_cast<double>(timeout.count()) / 1000.0 << " s";
    return text.str();
}

// Whether `event` is of one of the kinds in `kinds` (IN_ flags).
bool HasAny(const inotify_event& event, std::uint32_t kinds) {
    return (event.mask & kinds) != 0;
}

// A file of the exchange as inotify names it: the watch of its folder and its name there.
struct WatchedFile {
    int watch = -1;
    std::string name;

    bool Is(const inotify_event& event) const {
        return event.wd == watch && event.len > 0 && name == event.name;
    }
};

class Exchange {
  public:
    // With `requestId`, only the response that carries it is the answer.
    Exchange(const ExchangePaths& paths, bool expectResponse, std::chrono::milliseconds timeout,
             std::optional<std::string> requestId)
        : paths_(paths),
          expectResponse_(expectResponse),
          timeout_(timeout),
          deadline_(Clock::now() + timeout),
          requestId_(std::move(requestId)) {}

    Reply Run(const std::string& request) {
        if (!Watch()) {
            return *reply_;
        }
        if (!Place(request)) {
            return *reply_;
        }
        while (!reply_) {
            const auto now = Clock::now();
            if (state_ == State::Waiting && now >= deadline_) {
                Withdraw();
            } else if (state_ == State::Taken && now >= deadline_) {
                End(Outcome::TimedOut,
                    "the core took the request and gave no response within " + Seconds(timeout_));
            } else if (state_ == State::Taken && now >= *takenAt_ + kRefusalGrace && passedOver_) {
                End(Outcome::Lost,
                    "only responses to other requests came; this one's was replaced before it "
                    "was read, or the core wrote none");
            } else if (state_ == State::Taken && now >= *takenAt_ + kRefusalGrace) {
                End(Outcome::Refused, "the core took the request and wrote no response");
            } else {
                auto wake = deadline_;
                if (state_ == State::Taken && *takenAt_ + kRefusalGrace < wake) {
                    wake = *takenAt_ + kRefusalGrace;
                }
                Pump(wake);
            }
        }
        return *reply_;
    }

  private:
    enum class State { Placing, Waiting, Taken, Done };

    void End(Outcome outcome, const std::string& error) {
        if (!reply_) {
            reply_ = Reply{outcome, "", error};
        }
        state_ = State::Done;
    }

    // The events of the folders of the request and of the response, in the order in which they
    // happen (the same folder is watched once).
    bool Watch() {
        events_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        if (!events_.valid()) {
            End(Outcome::NotPlaced, Failure("cannot follow the exchange files"));
            return false;
        }
        for (auto [path, file] : {std::make_pair(&paths_.request, &request_),
                                  std::make_pair(&paths_.response, &response_)}) {
            const std::string folder = DirectoryOf(*path);
            file->watch = ::inotify_add_watch(events_.get(), folder.c_str(), kEvents);
            file->name = NameOf(*path);
            if (file->watch < 0) {
                End(Outcome::NotPlaced, Failure("cannot watch the folder " + folder));
                return false;
            }
        }
        const std::string folder = DirectoryOf(paths_.request);
        folder_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder_.valid()) {
            End(Outcome::NotPlaced, Failure("cannot open the folder " + folder));
            return false;
        }
        return true;
    }

    // Clients write, place and withdraw requests under a lock on the request's folder, so that a
    // client that withdraws its request never removes one that another has just placed, and the
    // named files of the fallback are never seen unlocked. The core removes a request it served
    // under the same lock.
    bool Lock() {
        while (::flock(folder_.get(), LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= deadline_) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    void Unlock() { ::flock(folder_.get(), LOCK_UN); }

    bool Write(const std::string& request) {
        if (!Lock()) {
            End(Outcome::NotPlaced, Failure("cannot lock the folder of " + paths_.request));
            return false;
        }
        // Those of clients killed before they placed them, where files have no name.
        RemoveAbandoned(paths_.requestTemp);
        std::string error;
        file_ = RequestFile::Write(paths_.requestTemp, request, error);
        Unlock();
        if (!file_) {
            End(Outcome::NotPlaced, error);
        }
        return file_.has_value();
    }

    // Puts the request in place only while no other request is there, waiting for the place to
    // come free until the deadline.
    bool Place(const std::string& request) {
        if (!Write(request)) {
            return false;
        }
        while (true) {
            if (!Lock()) {
                End(Outcome::NotPlaced, Failure("cannot lock the folder of " + paths_.request));
                return false;
            }
            // Under the lock no other client places a request: the first request put in place
            // after the events so far is this one.
            Drain();
            const int error = file_->PlaceAt(paths_.request);
            if (error == 0) {
                placed_ = true;
                Drain();
            }
            Unlock();
            if (error == 0) {
                break;
            }
            if (error != EEXIST) {
                errno = error;
                End(Outcome::NotPlaced, Failure("cannot place the request at " + paths_.request));
                return false;
            }
            if (Clock::now() >= deadline_) {
                End(Outcome::NotPlaced, "another request waited at " + paths_.request +
                                            " and the core did not take it within " +
                                            Seconds(timeout_));
                return false;
            }
            Pump(deadline_);
        }
        if (state_ == State::Placing) {
            End(Outcome::Lost, "the request was placed at " + paths_.request +
                                   " but its placing could not be followed");
        }
        return state_ != State::Done;
    }

    // Takes the request back if the core has not read it yet. One that the core is serving stays
    // for the core to remove once it has served it.
    void Withdraw() {
        if (!Lock()) {
            End(Outcome::TimedOut, "no response within " + Seconds(timeout_) +
                                       "; the request is still in place at " + paths_.request);
            return;
        }
        // Every removal that has happened is among the events by now, and under the lock no
        // other client can place a request at that path.
        Drain();
        if (state_ == State::Waiting && read_) {
            End(Outcome::TimedOut, "the core is serving the request and gave no response within " +
                                       Seconds(timeout_) +
                                       "; it stays in place until the core "
                                       "has served it");
        } else if (state_ == State::Waiting) {
            if (::unlink(paths_.request.c_str()) == 0) {
                End(Outcome::TimedOut,
                    "no response within " + Seconds(timeout_) + "; the request was withdrawn");
            } else if (errno == ENOENT) {
                End(Outcome::TimedOut,
                    "the core took the request and gave no response within " + Seconds(timeout_));
            } else {
                End(Outcome::TimedOut, Failure("no response within " + Seconds(timeout_) +
                                               ", and the request cannot be withdrawn"));
            }
        }
        Unlock();
    }

    // Handles the events that come until `wake`.
    void Pump(Clock::time_point wake) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        // The callers look at the clock again after every call.
        const auto bounded = std::clamp<long long>(left.count(), 0, 60LL * 1000);
        pollfd ready = {events_.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(bounded)) > 0) {
            Drain();
        }
    }

    // Handles every event queued now.
    void Drain() {
        alignas(inotify_event) char buffer[16 * 1024];
        while (true) {
            const ssize_t n = ::read(events_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                Handle(*event);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    void Handle(const inotify_event& event) {
        if (HasAny(event, IN_Q_OVERFLOW)) {
            End(Outcome::Lost, "too many changes in the exchange folder to follow");
            return;
        }
        const bool requestGone = request_.Is(event) && HasAny(event, IN_DELETE | IN_MOVED_FROM);
        switch (state_) {
            case State::Placing:
                // A file without a name is linked into place, a named one renamed.
                if (placed_ && request_.Is(event) && HasAny(event, IN_CREATE | IN_MOVED_TO)) {
                    state_ = State::Waiting;
                }
                break;
            case State::Waiting:
                if (requestGone) {
                    state_ = State::Taken;
                    takenAt_ = Clock::now();
                    if (!expectResponse_) {
                        End(Outcome::Consumed, "");
                    }
                } else if (request_.Is(event) && HasAny(event, IN_MOVED_TO | IN_CLOSE_WRITE)) {
                    End(Outcome::NotPlaced, "another program wrote over the request at " +
                                                paths_.request + " before the core took it");
                } else if (request_.Is(event) && HasAny(event, IN_OPEN)) {
                    // Only the core opens a request; it keeps it in place while serving it.
                    read_ = true;
                }
                break;
            case State::Taken:
                if (response_.Is(event) && HasAny(event, IN_MOVED_TO)) {
                    ReadResponse();
                } else if (requestGone) {
                    End(Outcome::Refused, "the core took the request and wrote no response");
                }
                break;
            case State::Done:
                // A later response already in place may be what was read as this one's, unless
                // the response itself names its request.
                if (!requestId_ && reply_ && reply_->outcome == Outcome::Answered &&
                    response_.Is(event) && HasAny(event, IN_MOVED_TO)) {
                    reply_ = Reply{Outcome::Lost, "",
                                   "the response was replaced by a later one before it was read"};
                }
                break;
        }
    }

    void ReadResponse() {
        UniqueFd fd(::open(paths_.response.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!fd.valid()) {
            End(Outcome::Lost, Failure("cannot read the response " + paths_.response));
            return;
        }
        std::string document;
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                End(Outcome::Lost, Failure("cannot read the response " + paths_.response));
                return;
            }
            if (n == 0) {
                break;
            }
            document.append(buffer, static_cast<size_t>(n));
        }
        // Another request's response (one whose client withdrew it while the core served it) is
        // passed over; this one's may still come.
        if (requestId_ && !Carries(document, *requestId_)) {
            passedOver_ = true;
            return;
        }
        // Whatever replaced the response before it was opened is queued by now, and the reading
        // of events goes on until the queue is empty.
        reply_ = Reply{Outcome::Answered, document, ""};
        state_ = State::Done;
    }

    static bool Carries(const std::string& document, const std::string& requestId) {
        const nlohmann::json response = nlohmann::json::parse(document, nullptr, false);
        if (!response.is_object()) {
            return false;
        }
        const auto id = response.find("REQUEST_ID");
        return id != response.end() && *id == requestId;
    }

    const ExchangePaths& paths_;
    const bool expectResponse_;
    const std::chrono::milliseconds timeout_;
    const Clock::time_point deadline_;
    const std::optional<std::string> requestId_;

    UniqueFd events_;
    UniqueFd folder_;
    WatchedFile request_;
    WatchedFile response_;
    // Kept until the exchange ends: a named file not placed is removed with it.
    std::optional<RequestFile> file_;
    // The request file has been put in place, so the next request to appear is this one.
    bool placed_ = false;

    State state_ = State::Placing;
    std::optional<Clock::time_point> takenAt_;
    // The core has opened the request, so it is serving it.
    bool read_ = false;
    // A response to another request came after this one was taken.
    bool passedOver_ = false;
    std::optional<Reply> reply_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, Outcome outcome) {
    switch (outcome) {
        case Outcome::Answered:
            return out << "answered";
        case Outcome::Consumed:
            return out << "taken";
        case Outcome::Refused:
            return out << "refused";
        case Outcome::TimedOut:
            return out << "timed out";
        case Outcome::NotPlaced:
            return out << "not placed";
        case Outcome::Lost:
            return out << "lost";
    }
    return out;
}

Reply SendCommand(const ExchangePaths& paths, nlohmann::json command, bool expectResponse,
                  std::chrono::milliseconds timeout) {
    std::string id = NewRequestId();
    command["REQUEST_ID"] = id;
    return Exchange(paths, expectResponse, timeout, std::move(id)).Run(command.dump() + "\n");
}

Reply SendRequest(const ExchangePaths& paths, const std::string& request, bool expectResponse,
                  std::chrono::milliseconds timeout) {
    return Exchange(paths, expectResponse, timeout, std::nullopt).Run(request);
}

}  // namespace stationclient
