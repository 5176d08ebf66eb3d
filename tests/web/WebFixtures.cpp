#include "WebFixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "StationDir.h"

namespace webtest {

using namespace stationresults;

namespace {

// Wall-clock milliseconds since the epoch, the unit of the status file's start and update times.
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
    // A 480 x 360 three-channel image with a filled rectangle spanning x 120..360 and y 80..260,
    // with the label drawn in white inside it.
    cv::Mat image(360, 480, CV_8UC3, cv::Scalar(90, 110, 120));
    cv::rectangle(image, cv::Rect(120, 80, 240, 180), cv::Scalar(60, 140, 200), cv::FILLED);
    cv::putText(image, label, cv::Point(140, 180), cv::FONT_HERSHEY_SIMPLEX, 1.2,
                cv::Scalar(255, 255, 255), 2);
    std::vector<std::uint8_t> bytes;
    cv::imencode(".jpg", image, bytes);
    return Picture{PictureFormat::kJpeg, bytes};
}

WebStation::WebStation(const std::string& webTable) {
    // The results directory is created here because the database path below lies inside it.
    stationdir::LayOut(dir_.path(), stationdir::DefaultSettings(), "mock picture");
    std::filesystem::create_directory(Path("results"));
    // The laid-out settings plus the [results] table, kept without any [web] table so SetWebTable
    // can rebuild the file from it.
    baseSettings_ = testsupport::ReadFile(Path("configs/appconfig.toml")) +
                    "\n[results]\ndatabase = \"results/results.db\"\n";
    SetWebTable(webTable);
}

void WebStation::SetWebTable(const std::string& webTable) {
    const bool listens = webTable.find("listen") != std::string::npos;
    // The whole file is rewritten from baseSettings_, so a second call replaces the first [web]
    // table rather than adding to it.
    testsupport::WriteFile(Path("configs/appconfig.toml"),
                           baseSettings_ + "\n[web]\n" +
                               (listens ? "" : "listen = \"127.0.0.1:0\"\n") + webTable + "\n");
}

ResultsWriter& WebStation::Writer() {
    if (!writer_) {
        WriterOptions options;
        options.databasePath = Database();
        if (clock) {
            // The lambda holds its own copy of the shared pointer and reads *time on each call, so
            // a test moves record times by writing through station.clock.
            options.utcNowMs = [time = clock] { return *time; };
        }
        writer_ = std::make_unique<ResultsWriter>(options);
    }
    return *writer_;
}

Record WebStation::Add(const RecordContent& content, bool picture) {
    // Only measurement kinds get a picture. added_ counts pictures rather than records, so the
    // labels run "box 1", "box 2", and so on.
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
    // The caller's status is left untouched. The update time is always now, and the database is
    // always this station's log.
    StationStatus now = status;
    now.updatedUtcMs = NowMs();
    now.database = Database();
    WriteStatusFile(StatusFile(), now);
}

WebProcess::WebProcess(const WebStation& station, bool readOnlyDisks)
    : WebProcess(station.Dir(), readOnlyDisks) {}

WebProcess::WebProcess(const std::string& dir, bool readOnlyDisks) {
    std::vector<std::string> args = {"--dir", dir, "--page", WEB_PAGE_DIR};
    if (readOnlyDisks) {
        // Literal concatenation into "exec <binary>": the shell replaces itself with station-web,
        // so SIGTERM from the destructor reaches it directly.
        std::string command = "exec " WEB_BINARY;
        for (const std::string& arg : args) {
            command += " '" + arg + "'";
        }
        // The private propagation keeps the remounts inside the new namespace. awk picks every
        // mount whose source begins with /dev/; if one remount fails, the shell exits 1 before
        // station-web starts, and the wait below fails.
        process_ = std::make_unique<testsupport::ChildProcess>(
            "/usr/bin/unshare",
            std::vector<std::string>{
                "--mount", "--propagation", "private", "/bin/sh", "-c",
                "awk '$1 ~ \"^/dev/\" { print $2 }' /proc/self/mounts | while read -r m; do "
                "mount -o remount,bind,ro \"$m\" || exit 1; done && " +
                    command});
    } else {
        process_ = std::make_unique<testsupport::ChildProcess>(WEB_BINARY, args);
    }
    const std::string mark = "serving http://";
    if (!process_->WaitForOutput(mark)) {
        ADD_FAILURE() << "station-web did not start: " << process_->Output() << process_->Errors();
        // port_ stays 0, while process_ is kept so the destructor still deals with it.
        return;
    }
    const std::string out = process_->Output();
    const std::string rest = out.substr(out.find(mark) + mark.size());
    const std::string address = rest.substr(0, rest.find('/'));
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
}

WebProcess::~WebProcess() {
    // A zero wait only checks whether it has already exited. A running process is stopped and must
    // exit with 0.
    if (process_ && !process_->WaitExit(std::chrono::milliseconds(0))) {
        process_->Signal(SIGTERM);
        EXPECT_EQ(process_->WaitExit(), 0) << process_->Errors();
    }
}

std::string WebProcess::Url(const std::string& path) const {
    // This is always the loopback address, even when the process listens on 0.0.0.0.
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::unique_ptr<testsupport::ChildProcess> RunWeb(const WebStation& station) {
    auto process = std::make_unique<testsupport::ChildProcess>(
        WEB_BINARY, std::vector<std::string>{"--dir", station.Dir(), "--page", WEB_PAGE_DIR});
    return process;
}

}  // namespace webtest
