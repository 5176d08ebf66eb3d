/*
 * Talks HTTP/1.1 over plain sockets to a server on the loopback address. RawRequest sends the
 * bytes as given and reads until the reply is complete by its Content-Length, the server closes or
 * the timeout passes; Parse then splits out the status, lower-cased headers and body. Get wraps it
 * with a request that asks the server to close. EventStream keeps one request to /api/events open
 * while a reader thread appends everything received to a string under a mutex, until the
 * destructor sets stop_.
 */
#include "Http.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace harness {

// Returns -1 both when no socket can be made and when nothing listens on the port, closing any
// socket made.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

namespace {

Reply Parse(const std::string& text) {
    Reply reply;
    const size_t end = text.find("\r\n\r\n");
    // Anything but an HTTP/1.1 status line with a whole header block gives a default-constructed
    // Reply, such as after an early close or a timeout.
    if (text.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
        return reply;
    }
    // The three digits after "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives 404.
    reply.status = std::stoi(text.substr(9, 3));
    size_t line = text.find("\r\n") + 2;
    while (line < end) {
        const size_t next = text.find("\r\n", line);
        const std::string header = text.substr(line, next - line);
        const size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        // Names are lower-cased so lookups such as "content-length" match whatever case the server
        // used; a later header of the same name replaces an earlier one.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Leading spaces of a value are dropped: "Content-Type:  text/plain" gives "text/plain".
        const size_t value = header.find_first_not_of(' ', colon + 1);
        reply.headers[name] = value == std::string::npos ? "" : header.substr(value);
        line = next + 2;
    }
    reply.body = text.substr(end + 4);
    return reply;
}

// A reply with a Content-Length that has come whole: the server may keep the connection open.
bool Complete(const std::string& text) {
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        return false;
    }
    // Only the head is parsed here, since the body may still be partial.
    const Reply head = Parse(text.substr(0, end + 4));
    const auto length = head.headers.find("content-length");
    // With the blank line at offset 100 and Content-Length 20, the reply is complete at 124 bytes;
    // one without Content-Length is complete only when the server closes.
    return length != head.headers.end() && text.size() >= end + 4 + std::stoul(length->second);
}

}  // namespace

Reply RawRequest(int port, const std::string& bytes, std::chrono::milliseconds timeout) {
    const int fd = Connect(port);
    if (fd < 0) {
        return {};
    }
    // Whatever the server makes of the bytes, it may close before it has read them all.
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{fd, POLLIN, 0};
        // Polls in 100 ms steps so the deadline is checked often even when nothing arrives.
        if (::poll(&wait, 1, 100) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The server closing, or an error, ends the read with what has come so far.
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (Complete(text)) {
            break;
        }
    }
    ::close(fd);
    // A partial or empty text also goes through Parse.
    return Parse(text);
}

Reply Get(int port, const std::string& target, const std::string& headerLines) {
    // Connection: close has the server end the connection after the reply, so even a reply without
    // Content-Length ends.
    return RawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headerLines +
                                "Connection: close\r\n\r\n");
}

// The request has no Connection: close, so the server can keep sending events on it.
EventStream::EventStream(int port, const std::string& headerLines) : fd_(Connect(port)) {
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headerLines +
                                "Accept: text/event-stream\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    reader_ = std::thread([this] {
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            // A 50 ms poll bounds how long the destructor waits for the thread to see stop_.
            if (::poll(&wait, 1, 50) <= 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // closed_ records that the server ended the stream; the text received so far stays
                // readable.
                closed_ = true;
                return;
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            text_.append(buffer, static_cast<size_t>(n));
        }
    });
}

EventStream::~EventStream() {
    // stop_ is set before the join, and the descriptor is closed only after the thread has stopped
    // using it.
    stop_ = true;
    reader_.join();
    ::close(fd_);
}

std::string EventStream::Text() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

bool EventStream::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) const {
    return harness::WaitFor([&] { return Text().find(needle) != std::string::npos; }, timeout);
}

}  // namespace harness
