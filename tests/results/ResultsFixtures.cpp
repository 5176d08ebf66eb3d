/*
 * Makes the records and logs for the tests. One measurement has every field set, its values
 * cycling with `n`, and the other kinds are derived from it. Picture bytes come from a formula in
 * `n`. Each writer reads the folder's shared clock, which a test moves by hand.
 */
#include "ResultsFixtures.h"

namespace resultstest {

using namespace stationresults;

RecordContent Measurement(int n) {
    RecordContent content;
    content.kind = RecordKind::kMeasure;
    // Every fifth record, n = 4, 9 and so on, has a false status together with the no-scales flag.
    content.status = n % 5 != 4;
    content.x = 200.5 + n;
    content.y = 300.25 + n;
    content.z = 150.125;
    content.w = 1250.0 + n * 10;
    content.flags.handsDetected = n % 3 == 1;
    content.flags.emptyW = n % 7 == 2;
    content.flags.noScales = n % 5 == 4;
    // Reason 2 goes with detected hands (n % 3 == 1), and weight reason 9 with an empty weight (n
    // % 7 == 2).
    content.reason = n % 3 == 1 ? 2 : 0;
    content.weightReason = n % 7 == 2 ? 9 : 0;
    content.method = n % 2 == 0 ? "outline" : "top-face";
    content.frames = 1 + n % 3;
    content.parameters = R"({"DRAW_SIZE":true,"MAX_DEPTH":1500.0,"VISUAL_PRESET":3})";
    content.detail = "";
    content.settingsSha256.fill(static_cast<std::uint8_t>(0xA0 + n % 16));
    content.softwareVersion = "0.1.0";
    content.cameraSerial = "SIM0001";
    return content;
}

RecordContent OfKind(RecordKind kind, int n) {
    RecordContent content = Measurement(n);
    content.kind = kind;
    // Kinds that are not measurements carry no sizes or weight, and START and STOP carry no status
    // but a detail.
    if (!IsMeasurement(kind)) {
        content.x.reset();
        content.y.reset();
        content.z.reset();
        content.w.reset();
    }
    if (kind == RecordKind::kStart || kind == RecordKind::kStop) {
        content.status.reset();
        content.detail = kind == RecordKind::kStart ? "./core disable_lidar" : "APPLICATION_STOP";
    }
    if (kind == RecordKind::kSetConfiguration || kind == RecordKind::kUpdateConfiguration) {
        content.changes = R"({"MAX_AREA":{"new":150000.0,"old":200000000.0}})";
    }
    return content;
}

Picture SomePicture(int n, std::size_t size) {
    Picture picture;
    picture.format = PictureFormat::kJpeg;
    picture.bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The cast wraps modulo 256: for n = 1, byte 1 is 31 + 7 = 38 and byte 9 is 286 mod 256 =
        // 30.
        picture.bytes[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(n) * 7);
    }
    return picture;
}

LogDir::LogDir() = default;

std::unique_ptr<ResultsWriter> LogDir::Writer(RetentionLimits limits) const {
    WriterOptions options;
    options.databasePath = Database();
    options.limits = limits;
    // The lambda holds its own copy of the shared pointer, so each writer sees the clock as the
    // test sets it.
    options.utcNowMs = [clock = clock] { return *clock; };
    return std::make_unique<ResultsWriter>(options);
}

SQLite::Database LogDir::Raw() const {
    // The third argument is a busy timeout of 5000 ms, so this connection waits on the writer's
    // locks rather than failing at once.
    return SQLite::Database(Database(), SQLite::OPEN_READWRITE, 5000);
}

}  // namespace resultstest
