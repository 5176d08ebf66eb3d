#include "WebFixtures.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "StationDir.h"

namespace webtest {

using namespace stationresults;

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

RecordContent Measured(double x, double y, double z, double w) {
    RecordContent content;
    content.kind = RecordKind::kMeasure;
    content.status = true;
    content.x = x;
    content.y = y;
    content.z = z;
    content.w = w;
    content.method = "top-face";
    content.parameters = R"({"DRAW_SIZE":true,"MAX_DEPTH":1500.0})";
    content.softwareVersion = "0.1.0";
    content.cameraSerial = "SIM0001";
    return content;
}

Picture BoxPicture(const std::string& label) {
    cv::Mat image(360, 480, CV_8UC3, cv::Scalar(90, 110, 120));
    cv::rectangle(image, cv::Rect(120, 80, 240, 180), cv::Scalar(60, 140, 200), cv::FILLED);
    cv::putText(image, label, cv::Point(140, 180), cv::FONT_HERSHEY_SIMPLEX, 1.2,
                cv::Scalar(255, 255, 255), 2);
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", image, bytes);
    return Picture{PictureFormat::kJpeg, bytes};
}

WebStation::WebStation(const std::string& webTable) {
    stationdir::LayOut(dir_.path(), stationdir::DefaultSettings(), "mock picture");
    std::filesystem::create_directory(Path("results"));
    baseSettings_ = testsupport::ReadFile(Path("configs/appconfig.toml")) +
                    "\n[results]\ndatabase = \"results/results.db\"\n";
    SetWebTable(webTable);
}

void WebStation::SetWebTable(const std::string& webTable) {
    testsupport::WriteFile(Path("configs/appconfig.toml"),
                           baseSettings_ + (webTable.empty() ? "" : "\n[web]\n" + webTable + "\n"));
}

ResultsWriter& WebStation::Writer() {
    if (!writer_) {
        WriterOptions options;
        options.databasePath = Database();
        if (clock) {
            options.utcNowMs = [time = clock] { return *time; };
        }
        writer_ = std::make_unique<ResultsWriter>(options);
    }
    return *writer_;
}

Record WebStation::Add(const RecordContent& content, bool picture) {
    const bool withPicture = picture && IsMeasurement(content.kind);
    return Writer().Append(content,
                           withPicture ? BoxPicture("box " + std::to_string(++added_)) : Picture{});
}

StationStatus WebStation::Healthy() {
    StationStatus status;
    status.startedUtcMs = NowMs();
    status.pid = getpid();
    status.softwareVersion = "0.1.0";
    status.camera = kModuleUp;
    status.cameraSerial = "SIM0001";
    status.scales = kModuleUp;
    return status;
}

void WebStation::WriteStatus(const StationStatus& status) {
    StationStatus now = status;
    now.updatedUtcMs = NowMs();
    now.database = Database();
    WriteStatusFile(StatusFile(), now);
}

WebProcess::WebProcess(const WebStation& station, const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"--dir", station.Dir(), "--page", WEB_PAGE_DIR};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    process_ = std::make_unique<testsupport::ChildProcess>(WEB_BINARY, args);
    const std::string mark = "serving http://";
    if (!process_->WaitForOutput(mark)) {
        ADD_FAILURE() << "station-web did not start: " << process_->Output() << process_->Errors();
        return;
    }
    const std::string out = process_->Output();
    const std::string rest = out.substr(out.find(mark) + mark.size());
    const std::string address = rest.substr(0, rest.find('/'));
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
}

WebProcess::~WebProcess() {
    if (process_ && !process_->WaitExit(std::chrono::milliseconds(0))) {
        process_->Signal(SIGTERM);
        EXPECT_EQ(process_->WaitExit(), 0) << process_->Errors();
    }
}

std::string WebProcess::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::unique_ptr<testsupport::ChildProcess> RunWeb(const WebStation& station) {
    auto process = std::make_unique<testsupport::ChildProcess>(
        WEB_BINARY, std::vector<std::string>{"--dir", station.Dir(), "--page", WEB_PAGE_DIR});
    return process;
}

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
    if (text.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
        return reply;
    }
    reply.status = std::stoi(text.substr(9, 3));
    size_t line = text.find("\r\n") + 2;
    while (line < end) {
        const size_t next = text.find("\r\n", line);
        const std::string header = text.substr(line, next - line);
        const size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
    const Reply head = Parse(text.substr(0, end + 4));
    const auto length = head.headers.find("content-length");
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
        if (::poll(&wait, 1, 100) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (Complete(text)) {
            break;
        }
    }
    ::close(fd);
    return Parse(text);
}

Reply Get(int port, const std::string& target, const std::string& headerLines) {
    return RawRequest(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headerLines +
                                "Connection: close\r\n\r\n");
}

EventStream::EventStream(int port, const std::string& headerLines) : fd_(Connect(port)) {
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headerLines +
                                "Accept: text/event-stream\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    reader_ = std::thread([this] {
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                return;
            }
            const std::lock_guard<std::mutex> lock(mutex_);
            text_.append(buffer, static_cast<size_t>(n));
        }
    });
}

EventStream::~EventStream() {
    stop_ = true;
    reader_.join();
    ::close(fd_);
}

std::string EventStream::Text() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

bool EventStream::WaitFor(const std::string& needle, std::chrono::milliseconds timeout) const {
    return testsupport::WaitFor([&] { return Text().find(needle) != std::string::npos; }, timeout);
}

}  // namespace webtest
