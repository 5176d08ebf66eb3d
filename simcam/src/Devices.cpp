// Device discovery, stream configuration and the pipeline that delivers the simulated camera's
// frame sets in real time.
#include "Detail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace simcam::detail {

namespace {

// Every profile gets index 0, so requests with index -1 or 0 match and any other index matches
// nothing.
constexpr int kStreamIndex = 0;

const char* ModelName(CameraModel model) {
    return model == CameraModel::D435 ? "D435" : "D415";
}

// D415-class cameras have one visual preset more than the others, and offer it only in
// advanced mode. The depth stream comes at 6, 15 and 30 frames a second; 6 is the default.
rs2::sensor DepthSensor(const Scene& scene) {
    // Presets run over whole numbers from 0 to this value, starting at 0: 0 to 6 on a D415, 0 to 5
    // otherwise.
    const float last_preset = scene.model == CameraModel::D415 ? 6.f : 5.f;
    // Depth units are read-only, with min, max and value all kDepthUnits (0.001 m per Z16 unit).
    std::vector<OptionsState::Option> options = {{RS2_OPTION_DEPTH_UNITS, "Depth Units",
                                                  kDepthUnits, kDepthUnits, kDepthUnits, true,
                                                  false}};
    if (scene.faults.advanced_mode) {
        options.insert(options.begin(), {RS2_OPTION_VISUAL_PRESET, "Visual Preset", 0.f,
                                         last_preset, 0.f, false, true});
    }
    std::vector<rs2::stream_profile> profiles;
    // One Z16 profile per rate in kDepthFramesPerSecond order, all with the scene's depth
    // intrinsics, so the 6 fps profile comes first and is what Resolve picks when no rate is
    // requested.
    for (const int fps : kDepthFramesPerSecond) {
        profiles.push_back(
            Access::Profile(MakeProfile(RS2_STREAM_DEPTH, RS2_FORMAT_Z16, fps, scene.depth)));
    }
    return Access::Sensor(std::make_shared<SensorState>(
        std::move(options), scene.faults.refuse_option, std::move(profiles)));
}

// The 4:3 mode of the colour sensor: the wide mode scaled to its height and cut at the sides.
rs2_intrinsics NarrowMode(const rs2_intrinsics& wide) {
    // Fields not set below, such as the distortion model and coefficients, are copied from the
    // wide mode.
    rs2_intrinsics narrow = wide;
    // Example: a 1280 x 720 wide mode gives scale 0.667, so fx 900 becomes 600, and ppx 640.5
    // becomes 320 + 0.5 x 0.667 = 320.33; the 853 pixels the width would scale to are cut to 640
    // around the centre.
    const double scale = 480.0 / wide.height;
    narrow.width = 640;
    narrow.height = 480;
    narrow.fx = static_cast<float>(wide.fx * scale);
    narrow.fy = static_cast<float>(wide.fy * scale);
    narrow.ppx = static_cast<float>(320 + (wide.ppx - wide.width / 2.0) * scale);
    narrow.ppy = static_cast<float>(240 + (wide.ppy - wide.height / 2.0) * scale);
    return narrow;
}

}  // namespace

// The stream index is always kStreamIndex; the state is shared and never changed after this.
std::shared_ptr<const ProfileState> MakeProfile(rs2_stream stream, rs2_format format, int fps,
                                                const rs2_intrinsics& intrinsics) {
    return std::make_shared<ProfileState>(
        ProfileState{stream, kStreamIndex, format, fps, intrinsics});
}

// A D435 defaults to the 640 x 480 narrow mode, a D415 to the scene's 1280 x 720 mode.
rs2_intrinsics DefaultColorMode(const Scene& scene) {
    return scene.model == CameraModel::D435 ? NarrowMode(scene.color) : scene.color;
}

namespace {

// The first profile is the default: the model's own mode in the scene's format at 30 frames a
// second. With the format conversion on (RGB8 or BGR8 asked for) the sensor also offers the
// other converted format and YUYV; with it off (YUYV), only YUYV.
rs2::sensor ColorSensor(const Scene& scene) {
    // The default mode first and the other second: wide then narrow on a D415, narrow then wide on
    // a D435.
    const std::vector<rs2_intrinsics> modes = {
        DefaultColorMode(scene),
        scene.model == CameraModel::D435 ? scene.color : NarrowMode(scene.color)};
    // Example: RGB8 gives RGB8, BGR8, YUYV; BGR8 gives BGR8, RGB8, YUYV; YUYV gives YUYV alone.
    std::vector<rs2_format> formats = {scene.color_format};
    for (const rs2_format other : {RS2_FORMAT_RGB8, RS2_FORMAT_BGR8, RS2_FORMAT_YUYV}) {
        if (other != scene.color_format && scene.color_format != RS2_FORMAT_YUYV) {
            formats.push_back(other);
        }
    }
    // Nested as mode, format, rate (30, 15, 6), so the first profile is the default and there are
    // 18 profiles, or 6 with YUYV.
    std::vector<rs2::stream_profile> profiles;
    for (const rs2_intrinsics& mode : modes) {
        for (const rs2_format format : formats) {
            for (const int fps : {kColorFramesPerSecond, 15, kFramesPerSecond}) {
                profiles.push_back(
                    Access::Profile(MakeProfile(RS2_STREAM_COLOR, format, fps, mode)));
            }
        }
    }
    return Access::Sensor(std::make_shared<SensorState>(
        std::vector<OptionsState::Option>{}, scene.faults.refuse_option, std::move(profiles)));
}

// Each call builds its own sensors and profiles, while the devices of one discovery share the
// scene and its stamp; the serial is set only when the scene's faults allow it.
rs2::device MakeDevice(const std::string& path, const std::shared_ptr<const Scene>& scene,
                       const FileStamp& stamp, const std::string& serial, bool depth, bool color) {
    auto state = std::make_shared<DeviceState>();
    state->name = std::string("Simulated RealSense ") + ModelName(scene->model);
    if (scene->faults.serial) {
        state->serial = serial;
    }
    if (depth) {
        state->sensors.push_back(DepthSensor(*scene));
    }
    if (color) {
        state->sensors.push_back(ColorSensor(*scene));
    }
    state->scene_path = path;
    state->scene = scene;
    state->scene_stamp = stamp;
    return Access::Device(std::move(state));
}

// Example: 2 s and 500 ns give 2000000500.
std::int64_t Nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Index -1, zero width, height and fps, and RS2_FORMAT_ANY are wildcards; the cast to a video
// profile for the size holds because every profile here is a video profile.
bool Matches(const ConfigState::Request& request, const rs2::stream_profile& profile) {
    const auto video = profile.as<rs2::video_stream_profile>();
    return profile.stream_type() == request.stream &&
           (request.index == -1 || request.index == profile.stream_index()) &&
           (request.width == 0 || request.width == video.width()) &&
           (request.height == 0 || request.height == video.height()) &&
           (request.format == RS2_FORMAT_ANY || request.format == profile.format()) &&
           (request.fps == 0 || request.fps == profile.fps());
}

// The profiles of `device` that satisfy every request (each stream's default when nothing is
// requested), or nothing.
std::optional<std::vector<rs2::stream_profile>> Resolve(const rs2::device& device,
                                                        const ConfigState& config) {
    // With no requests, one open request per sensor for the stream type of its first profile;
    // since matching keeps the first hit, each sensor's default profile is chosen.
    std::vector<ConfigState::Request> requests = config.requests;
    if (requests.empty()) {
        for (const rs2::sensor& sensor : device.query_sensors()) {
            requests.push_back(
                {sensor.get_stream_profiles().front().stream_type(), -1, 0, 0, RS2_FORMAT_ANY, 0});
        }
    }
    std::vector<rs2::stream_profile> chosen;
    for (const ConfigState::Request& request : requests) {
        std::optional<rs2::stream_profile> found;
        // Sensors and profiles are searched in order and only the first match is kept, so the
        // earlier of two fitting profiles always wins.
        for (const rs2::sensor& sensor : device.query_sensors()) {
            for (const rs2::stream_profile& profile : sensor.get_stream_profiles()) {
                if (!found && Matches(request, profile)) {
                    found = profile;
                }
            }
        }
        // One unmet request rejects the whole device; Start then tries the next device.
        if (!found) {
            return std::nullopt;
        }
        chosen.push_back(*found);
    }
    return chosen;
}

}  // namespace

bool FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns && changed_ns == other.changed_ns &&
           error == other.error;
}

// A failed stat fills in only the errno, so two failures with the same errno stamp equal and
// Refresh does not retry a missing file on every frame set.
FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    // Zero-initialised, so fields stat leaves alone compare the same from call to call.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        stamp.error = errno;
        return stamp;
    }
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modified_ns = Nanoseconds(status.st_mtim);
    stamp.changed_ns = Nanoseconds(status.st_ctim);
    return stamp;
}

std::vector<rs2::device> Discover() {
    const char* variable = std::getenv(kSceneVariable);
    if (variable == nullptr || *variable == '\0') {
        return {};
    }
    const std::string path = variable;
    // The stamp is taken before the file is read, so a change during the read gives a stamp older
    // than the content: Refresh then reads the file again, and no change is missed.
    const FileStamp stamp = StampOf(path);
    std::shared_ptr<const Scene> scene;
    try {
        scene = std::make_shared<const Scene>(LoadScene(path));
    } catch (const SceneError& e) {
        // Written as one string and flushed, so the line reaches standard error whole.
        std::cerr << std::string("simcam: no camera connected: ") + e.what() + "\n" << std::flush;
        return {};
    }
    const std::string& serial = scene->serial_number;
    switch (scene->faults.devices) {
        case DeviceSetup::D400:
            return {MakeDevice(path, scene, stamp, serial, true, true)};
        case DeviceSetup::DepthOnly:
            return {MakeDevice(path, scene, stamp, serial, true, false)};
        // The colour device's serial ends in "-COLOR", so enable_device with the scene's serial
        // picks the depth device alone.
        case DeviceSetup::Split:
            return {MakeDevice(path, scene, stamp, serial, true, false),
                    MakeDevice(path, scene, stamp, serial + "-COLOR", false, true)};
        // No devices at all; Start then throws "No device connected".
        case DeviceSetup::None:
            break;
    }
    return {};
}

// The state behind a pipeline: the running session, if any, and the scene it renders, which
// is read again whenever the file changes.
class PipelineState {
  public:
    // The context is kept for Start, which queries it anew on every call.
    explicit PipelineState(rs2::context context) : context_(std::move(context)) {}

    rs2::pipeline_profile Start(const ConfigState& config);
    rs2::frameset Wait(unsigned int timeout_ms);
    void Stop();

  private:
    using Clock = std::chrono::steady_clock;

    struct Session {
        std::shared_ptr<const ActiveProfile> profile;
        std::shared_ptr<const DeviceState> device;
        std::shared_ptr<const Scene> scene;
        FileStamp loaded;
        // The stamp of the last file version that failed to load, so a bad edit is reported once,
        // not on every frame set.
        FileStamp refused;
        Clock::time_point start;
        double start_ms = 0;  // system time of the start, for frame time stamps
        int fps = 0;          // of the frame sets: that of the fastest stream
        // -1 lets the first frame set be index 0.
        long long last_index = -1;
        // Counted against the scene's stop_after_framesets.
        unsigned long long delivered = 0;
        // What each stream has rendered of `cached_scene`: a scene that has not changed looks
        // the same in the next frame set, unless its depth or colour varies, and then only the
        // variation is rendered afresh.
        struct Cached {
            std::unique_ptr<const DepthRenderer> depth;
            std::unique_ptr<const ColorRenderer> color;
            std::vector<std::uint8_t> pixels;
        };
        std::shared_ptr<const Scene> cached_scene;
        std::vector<Cached> cached;
        // The newest frame of each stream. A stream slower than the frame sets repeats it, the
        // same frame, until its next one is due; a scene that changes meanwhile shows only in
        // that next one, as a real camera's new picture would.
        std::vector<rs2::frame> latest;
    };

    void Refresh(Session& session);
    rs2::frameset Render(Session& session, long long index);
    // Frame `number` of the session's stream `stream`, rendered afresh unless the scene never
    // varies.
    static std::shared_ptr<FrameState> NewFrame(Session& session, size_t stream,
                                                unsigned long long number);
    [[noreturn]] void TimedOut(unsigned int timeout_ms) const;

    const rs2::context context_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::optional<Session> session_;
    // Raised by each Start and Stop; a Wait compares it with the value it began with to learn that
    // it was interrupted.
    unsigned long long generation_ = 0;
};

rs2::pipeline_profile PipelineState::Start(const ConfigState& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string args = "pipe:" + Address(this) + ", config:" + Address(&config);
    if (session_) {
        Access::Throw("start() cannot be called before stop()", "rs2_pipeline_start_with_config",
                      args, RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
    }
    const rs2::device_list devices = context_.query_devices();
    if (devices.size() == 0) {
        Access::Throw("No device connected", "rs2_pipeline_start_with_config", args,
                      RS2_EXCEPTION_TYPE_COUNT);
    }
    for (const rs2::device& device : devices) {
        const auto& state = Access::State(device);
        // A device without a serial compares unequal to a requested one and is skipped.
        if (config.serial && state->serial != config.serial) {
            continue;
        }
        std::optional<std::vector<rs2::stream_profile>> streams = Resolve(device, config);
        if (!streams) {
            continue;
        }
        Session session;
        session.profile = std::make_shared<const ActiveProfile>(ActiveProfile{device, *streams});
        // A frame set comes with every frame of the fastest stream (the colour stream's 30 a
        // second, with depth at 6); each set holds the newest frame of every stream.
        for (const rs2::stream_profile& stream : *streams) {
            // Example: depth at 6 and colour at 30 gives 30 frame sets a second; depth alone gives
            // 6.
            session.fps = std::max(session.fps, stream.fps());
        }
        // Each stream starts with an empty frame, which Render replaces on the first frame set.
        session.latest.resize(streams->size());
        session.device = state;
        // The scene as read at discovery; Refresh may replace it on any later Wait.
        session.scene = state->scene;
        session.loaded = state->scene_stamp;
        session.start = Clock::now();
        session.start_ms = std::chrono::duration<double, std::milli>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        session_ = std::move(session);
        ++generation_;
        return Access::PipelineProfile(session_->profile);
    }
    // Reached when every device was skipped by serial or failed to resolve.
    Access::Throw("Couldn't resolve requests", "rs2_pipeline_start_with_config", args,
                  RS2_EXCEPTION_TYPE_COUNT);
}

void PipelineState::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!session_) {
            Access::Throw("stop() cannot be called before start()", "rs2_pipeline_stop",
                          "pipe:" + Address(this), RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
        }
        // The session is dropped under the lock, but waiters are woken only after the lock is
        // released so they can take it at once; each then sees the changed generation and throws.
        session_.reset();
        ++generation_;
    }
    stopped_.notify_all();
}

// The time-out arises inside the library; its arguments name the pipeline alone.
void PipelineState::TimedOut(unsigned int timeout_ms) const {
    Access::Throw("Frame didn't arrive within " + std::to_string(timeout_ms),
                  "rs2_pipeline_wait_for_frames", "pipe:" + Address(this),
                  RS2_EXCEPTION_TYPE_COUNT);
}

// Runs once per frame set; a stat is all it costs while the file stays as it is.
void PipelineState::Refresh(Session& session) {
    // A stamp equal to the loaded or the refused one means nothing to do; any other change is
    // loaded, and a new scene makes Render drop its cached pictures.
    const FileStamp stamp = StampOf(session.device->scene_path);
    if (stamp == session.loaded || stamp == session.refused) {
        return;
    }
    try {
        session.scene = std::make_shared<const Scene>(LoadScene(session.device->scene_path));
        session.loaded = stamp;
    } catch (const SceneError& e) {
        session.refused = stamp;
        std::cerr << std::string("simcam: keeping the previous scene: ") + e.what() + "\n"
                  << std::flush;
    }
}

rs2::frameset PipelineState::Wait(unsigned int timeout_ms) {
    // The lock is held throughout, except while waiting on the condition variable, so rendering
    // runs under it and concurrent waits take turns.
    std::unique_lock<std::mutex> lock(mutex_);
    if (!session_) {
        Access::Throw("wait_for_frames cannot be called before start()",
                      "rs2_pipeline_wait_for_frames", "pipe:" + Address(this),
                      RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
    }
    const unsigned long long generation = generation_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    const auto interrupted = [&] { return generation_ != generation; };
    // Integer nanoseconds: 33333333 at 30 fps, 166666666 at 6.
    const auto period = std::chrono::nanoseconds(1000000000 / session_->fps);
    // Once per call, before any waiting: a change made while this call waits shows only in the
    // next call.
    Refresh(*session_);
    for (;;) {
        Session& session = *session_;
        // Read from the current scene, so editing the file can change the limit while the pipeline
        // runs.
        const auto& stop_after = session.scene->faults.stop_after_framesets;
        const bool exhausted = stop_after && session.delivered >= *stop_after;
        // Frame sets come out at start + k periods; a late caller gets the newest one.
        const long long newest = (Clock::now() - session.start) / period;
        const long long index = std::max(session.last_index + 1, newest);
        const auto due = session.start + index * period;
        // With nothing deliverable before the deadline, this sleeps until the deadline and only a
        // stop wakes it early; wait_until returns false only on time-out without interruption.
        if (exhausted || due > deadline) {
            if (!stopped_.wait_until(lock, deadline, interrupted)) {
                TimedOut(timeout_ms);
            }
        } else if (due <= Clock::now()) {
            session.last_index = index;
            ++session.delivered;
            return Render(session, index);
        } else {
            // Sleeps until the set is due or a stop comes, then the loop works the index out
            // again.
            stopped_.wait_until(lock, due, interrupted);
        }
        // Checked before the loop goes back to *session_, which a stop has emptied and a new start
        // has replaced.
        if (interrupted()) {
            Access::Throw("the pipeline was stopped while waiting for frames",
                          "rs2_pipeline_wait_for_frames", "pipe:" + Address(this),
                          RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
        }
    }
}

rs2::frameset PipelineState::Render(Session& session, long long index) {
    auto set = std::make_shared<FrameState>();
    set->kind = FrameState::Kind::Set;
    const auto& streams = session.profile->streams;
    // Compared by pointer: only a Refresh that loaded a new scene drops the cached pictures and
    // renderers.
    if (session.cached_scene != session.scene) {
        session.cached_scene = session.scene;
        session.cached.clear();
        session.cached.resize(streams.size());
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        // Each stream numbers its own frames from 1, at its own rate from the start.
        const auto fps = static_cast<unsigned long long>(streams[i].fps());
        // Example: with sets at 30 and depth at 6, set 7 gives depth frame 7 x 6 / 30 + 1 = 2,
        // sets 0 to 4 all give depth frame 1, and colour at 30 gives frame 8.
        const auto number = static_cast<unsigned long long>(index) * fps /
                                static_cast<unsigned long long>(session.fps) +
                            1;
        rs2::frame& latest = session.latest[i];
        // The same frame handle is reused while the number stays, so a slower stream repeats the
        // identical frame.
        if (!latest || latest.get_frame_number() != number) {
            latest = Access::Frame(NewFrame(session, i, number));
        }
        set->members.push_back(latest);
    }
    return rs2::frameset(Access::Frame(std::move(set)));
}

std::shared_ptr<FrameState> PipelineState::NewFrame(Session& session, size_t stream,
                                                    unsigned long long number) {
    const auto& profile_state = Access::Shared(session.profile->streams[stream]);
    const rs2_intrinsics& intrinsics = profile_state->intrinsics;
    const bool depth = profile_state->stream == RS2_STREAM_DEPTH;
    auto frame = std::make_shared<FrameState>();
    frame->kind = depth ? FrameState::Kind::Depth : FrameState::Kind::Video;
    frame->profile = profile_state;
    frame->number = number;
    // Example: depth frame 3 at 6 fps is stamped 333.33 ms after the start.
    frame->timestamp = session.start_ms + static_cast<double>(number - 1) * 1000.0 /
                                              static_cast<double>(profile_state->fps);
    frame->width = intrinsics.width;
    frame->height = intrinsics.height;
    frame->bytes_per_pixel = BytesPerPixel(profile_state->format);
    // Colour frames carry 0 depth units.
    frame->depth_units = depth ? kDepthUnits : 0;
    Session::Cached& cached = session.cached[stream];
    // Set only for a scene whose stream never varies: each later frame copies these pixels without
    // rendering.
    if (!cached.pixels.empty()) {
        frame->pixels = cached.pixels;
        return frame;
    }
    // Example: 1280 x 720 Z16 at 2 bytes a pixel needs 1843200 bytes.
    frame->pixels.resize(static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) *
                         static_cast<size_t>(frame->bytes_per_pixel));
    const Scene& scene = *session.scene;
    if (depth) {
        // Built on first need and kept until the scene changes, so later frames only add their
        // per-frame variation.
        if (!cached.depth) {
            cached.depth = std::make_unique<const DepthRenderer>(scene, intrinsics);
        }
        cached.depth->Render(number, reinterpret_cast<std::uint16_t*>(frame->pixels.data()));
    } else {
        if (!cached.color) {
            cached.color = std::make_unique<const ColorRenderer>(scene, intrinsics);
        }
        cached.color->Render(profile_state->format, number, frame->pixels.data());
    }
    // With no variation the rendered pixels are kept and the renderer dropped, since every later
    // frame of this scene is the same.
    if (!(depth ? DepthVaries(scene) : ColorVaries(scene))) {
        cached.pixels = frame->pixels;
        cached.depth.reset();
        cached.color.reset();
    }
    return frame;
}

}  // namespace simcam::detail

namespace rs2 {

using simcam::detail::Access;

// Sensors and devices.

sensor::sensor(const std::shared_ptr<simcam::detail::SensorState>& state)
    : options(state), sensor_(state) {}

std::vector<stream_profile> sensor::get_stream_profiles() const {
    return sensor_->profiles;
}

device::device(std::shared_ptr<const simcam::detail::DeviceState> state)
    : state_(std::move(state)) {}

std::vector<sensor> device::query_sensors() const {
    return state_->sensors;
}

bool device::supports(rs2_camera_info info) const {
    return info == RS2_CAMERA_INFO_NAME ||
           (info == RS2_CAMERA_INFO_SERIAL_NUMBER && state_->serial);
}

const char* device::get_info(rs2_camera_info info) const {
    if (info == RS2_CAMERA_INFO_NAME) {
        return state_->name.c_str();
    }
    if (info == RS2_CAMERA_INFO_SERIAL_NUMBER && state_->serial) {
        return state_->serial->c_str();
    }
    // Reached for any other info, and for the serial number of a device without one.
    Access::Throw("info " + simcam::detail::InfoName(info) + " not supported by the device!",
                  "rs2_get_device_info",
                  "device:" + simcam::detail::Address(state_.get()) +
                      ", info:" + simcam::detail::InfoName(info),
                  RS2_EXCEPTION_TYPE_INVALID_VALUE);
}

device_list::device_list(std::vector<device> devices)
    : devices_(std::make_shared<const std::vector<device>>(std::move(devices))) {}

uint32_t device_list::size() const {
    return static_cast<uint32_t>(devices_->size());
}

device device_list::operator[](uint32_t index) const {
    // Indexes at or beyond the size throw invalid_value_error, naming the index in the arguments.
    if (index >= devices_->size()) {
        Access::Throw("out of range value for argument \"index\"", "rs2_create_device",
                      "info_list:" + simcam::detail::Address(devices_.get()) +
                          ", index:" + std::to_string(index),
                      RS2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    return (*devices_)[index];
}

device_list context::query_devices() const {
    return Access::DeviceList(simcam::detail::Discover());
}

// Configuration and pipeline.

config::config() : state_(std::make_shared<simcam::detail::ConfigState>()) {}

void config::enable_device(const std::string& serial) {
    state_->serial = serial;
}

// Delegates to the full overload, which puts the new request last, then sets that request's index.
void config::enable_stream(rs2_stream stream_type, int stream_index) {
    enable_stream(stream_type, 0, 0, RS2_FORMAT_ANY, 0);
    state_->requests.back().index = stream_index;
}

void config::enable_stream(rs2_stream stream_type, int width, int height, rs2_format format,
                           int framerate) {
    auto& requests = state_->requests;
    // Drops earlier requests for this stream type: enable_stream(DEPTH) followed by
    // enable_stream(DEPTH, 640, 480) leaves only the second.
    requests.erase(
        std::remove_if(requests.begin(), requests.end(),
                       [&](const auto& request) { return request.stream == stream_type; }),
        requests.end());
    requests.push_back({stream_type, -1, width, height, format, framerate});
}

pipeline_profile::pipeline_profile(std::shared_ptr<const simcam::detail::ActiveProfile> state)
    : state_(std::move(state)) {}

device pipeline_profile::get_device() const {
    return state_->device;
}

// Searches in the order Resolve chose the streams, which is the order of the requests.
stream_profile pipeline_profile::get_stream(rs2_stream stream_type, int stream_index) const {
    for (const stream_profile& profile : state_->streams) {
        if (profile.stream_type() == stream_type &&
            (stream_index == -1 || stream_index == profile.stream_index())) {
            return profile;
        }
    }
    // The vendor's C++ layer itself looks through the streams, and throws a plain error.
    throw std::runtime_error("Profile does not contain the requested stream");
}

pipeline::pipeline(context ctx)
    : state_(std::make_shared<simcam::detail::PipelineState>(std::move(ctx))) {}

pipeline_profile pipeline::start(const config& config) {
    return state_->Start(Access::State(config));
}

frameset pipeline::wait_for_frames(unsigned int timeout_ms) const {
    return state_->Wait(timeout_ms);
}

void pipeline::stop() {
    state_->Stop();
}

}  // namespace rs2
