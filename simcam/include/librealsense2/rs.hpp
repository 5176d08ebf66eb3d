// The camera SDK's C++ API, as far as the vision module uses it, served by the simulated camera.
// Every class is a handle: copies share the object behind them, as in the vendor's SDK.
#pragma once

#include <librealsense2/rs.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace simcam::detail {
// Each forward-declared state sits behind one handle class below, and Access, the friend of every
// handle, is how the library builds handles and reaches their state.
struct Access;
struct ProfileState;
struct FrameState;
class OptionsState;
struct SensorState;
struct DeviceState;
struct ConfigState;
struct ActiveProfile;
class PipelineState;
}  // namespace simcam::detail

namespace rs2 {

// The library's exceptions. A failure is thrown as the subclass that its rs2_exception_type
// names; a failure without such a subclass (an unknown one, an I/O failure, or one that arose
// inside the library) is thrown as rs2::error itself.
class error : public std::runtime_error {
  public:
    // The C-level function a failure is reported under, such as "rs2_pipeline_start_with_config";
    // get_failed_args gives that call's arguments as one string, such as "pipe:0x...".
    const std::string& get_failed_function() const { return function_; }
    const std::string& get_failed_args() const { return args_; }
    // RS2_EXCEPTION_TYPE_COUNT is what a start with no usable device or a wait_for_frames time-out
    // reports.
    rs2_exception_type get_type() const { return type_; }

  protected:
    // The constructor is protected, so code outside the library can catch these errors but only
    // Access and the subclasses can make them.
    friend struct simcam::detail::Access;
    error(const std::string& message, std::string function, std::string args,
          rs2_exception_type type);

  private:
    std::string function_;
    std::string args_;
    rs2_exception_type type_;
};

// Recoverable errors (invalid value, wrong call sequence, not implemented) can be caught apart
// from unrecoverable ones by catching this base.
class recoverable_error : public error {
  protected:
    using error::error;
};

class unrecoverable_error : public error {
  protected:
    using error::error;
};

class camera_disconnected_error : public unrecoverable_error {
  protected:
    using unrecoverable_error::unrecoverable_error;
};

class backend_error : public unrecoverable_error {
  protected:
    using unrecoverable_error::unrecoverable_error;
};

class device_in_recovery_mode_error : public unrecoverable_error {
  protected:
    using unrecoverable_error::unrecoverable_error;
};

class invalid_value_error : public recoverable_error {
  protected:
    using recoverable_error::recoverable_error;
};

class wrong_api_call_sequence_error : public recoverable_error {
  protected:
    using recoverable_error::recoverable_error;
};

class not_implemented_error : public recoverable_error {
  protected:
    using recoverable_error::recoverable_error;
};

class stream_profile {
  public:
    rs2_stream stream_type() const;
    int stream_index() const;
    rs2_format format() const;
    int fps() const;

    template <class T>
    bool is() const;
    // Builds T from this handle, so the result shares the same profile state instead of copying
    // it.
    template <class T>
    T as() const {
        return T(*this);
    }

  protected:
    friend struct simcam::detail::Access;
    // Copies of a profile share one immutable ProfileState.
    explicit stream_profile(std::shared_ptr<const simcam::detail::ProfileState> state);
    const simcam::detail::ProfileState& State() const;

    std::shared_ptr<const simcam::detail::ProfileState> state_;
};

class video_stream_profile : public stream_profile {
  public:
    explicit video_stream_profile(const stream_profile& profile);

    int width() const;
    int height() const;
    rs2_intrinsics get_intrinsics() const;
};

template <>
bool stream_profile::is<stream_profile>() const;
template <>
bool stream_profile::is<video_stream_profile>() const;

class frame {
  public:
    frame() = default;

    // A default-constructed frame holds no state and tests false; the pipeline's Render relies on
    // this to spot a stream that has no frame yet.
    explicit operator bool() const { return state_ != nullptr; }
    const void* get_data() const;
    stream_profile get_profile() const;
    unsigned long long get_frame_number() const;
    double get_timestamp() const;

    template <class T>
    bool is() const;
    template <class T>
    T as() const {
        return T(*this);
    }

  protected:
    friend struct simcam::detail::Access;
    explicit frame(std::shared_ptr<simcam::detail::FrameState> state);
    const simcam::detail::FrameState& State() const;

    std::shared_ptr<simcam::detail::FrameState> state_;
};

// Converting from a frame of another kind gives an empty frame.
class video_frame : public frame {
  public:
    // Not explicit, so any frame converts implicitly where a video_frame is expected.
    video_frame(const frame& f);

    int get_width() const;
    int get_height() const;
    int get_stride_in_bytes() const;
    int get_bits_per_pixel() const;
    int get_bytes_per_pixel() const;
};

class depth_frame : public video_frame {
  public:
    depth_frame(const frame& f);

    // Metres; 0 where the camera has no depth.
    float get_distance(int x, int y) const;
};

// An empty frame set holds no frames: it answers every stream with an empty frame.
class frameset : public frame {
  public:
    frameset() = default;
    // Not explicit; the pipeline wraps its set-kind frame state in a frameset this way.
    frameset(const frame& f);

    depth_frame get_depth_frame() const;
    video_frame get_color_frame() const;
    size_t size() const;
    frame first_or_default(rs2_stream s) const;
};

template <>
bool frame::is<frame>() const;
template <>
bool frame::is<video_frame>() const;
template <>
bool frame::is<depth_frame>() const;
template <>
bool frame::is<frameset>() const;

class options {
  public:
    // Const because it changes the shared OptionsState, not the handle: every copy of the sensor
    // or block sees the new value.
    void set_option(rs2_option option, float value) const;
    float get_option(rs2_option option) const;
    bool supports(rs2_option option) const;

  protected:
    friend struct simcam::detail::Access;
    explicit options(std::shared_ptr<simcam::detail::OptionsState> state);

    std::shared_ptr<simcam::detail::OptionsState> options_;
};

class sensor : public options {
  public:
    // Returns a copy of the sensor's list; the profile handles in it share their states with the
    // sensor's own.
    std::vector<stream_profile> get_stream_profiles() const;

  private:
    friend struct simcam::detail::Access;
    // The one SensorState is held twice: writable through the options base, read-only through
    // sensor_.
    explicit sensor(const std::shared_ptr<simcam::detail::SensorState>& state);

    std::shared_ptr<const simcam::detail::SensorState> sensor_;
};

class device {
  public:
    std::vector<sensor> query_sensors() const;
    // The name is always supported, the serial number only when the device has one; get_info
    // throws invalid_value_error for anything else.
    bool supports(rs2_camera_info info) const;
    const char* get_info(rs2_camera_info info) const;

  private:
    friend struct simcam::detail::Access;
    explicit device(std::shared_ptr<const simcam::detail::DeviceState> state);

    std::shared_ptr<const simcam::detail::DeviceState> state_;
};

class device_list {
  public:
    class device_list_iterator {
      public:
        // Dereferencing goes through the list's operator[], so dereferencing end() throws
        // invalid_value_error.
        device operator*() const { return (*list_)[index_]; }
        device_list_iterator& operator++() {
            ++index_;
            return *this;
        }
        // Iterators are equal only over the same device_list object, so iterators of two copies
        // never meet even though the copies share their devices.
        bool operator==(const device_list_iterator& other) const {
            return list_ == other.list_ && index_ == other.index_;
        }
        bool operator!=(const device_list_iterator& other) const { return !(*this == other); }

      private:
        friend class device_list;
        device_list_iterator(const device_list* list, uint32_t index)
            : list_(list), index_(index) {}

        const device_list* list_;
        uint32_t index_;
    };

    uint32_t size() const;
    device operator[](uint32_t index) const;
    device_list_iterator begin() const { return device_list_iterator(this, 0); }
    // The list never changes after it is made, so end() stays fixed.
    device_list_iterator end() const { return device_list_iterator(this, size()); }

  private:
    friend struct simcam::detail::Access;
    explicit device_list(std::vector<device> devices);

    std::shared_ptr<const std::vector<device>> devices_;
};

class context {
  public:
    context() = default;

    // Each call discovers anew, reading the environment variable and the scene file again.
    device_list query_devices() const;
};

class config {
  public:
    // Copies of a config share one ConfigState, so a stream enabled through a copy is enabled in
    // all.
    config();

    // start then skips every device whose serial differs; a device without a serial never matches.
    void enable_device(const std::string& serial);
    // Replaces any earlier request for this stream type and leaves size, format and rate open.
    void enable_stream(rs2_stream stream_type, int stream_index = -1);
    // Zero width, height or framerate and RS2_FORMAT_ANY each match any profile; the last request
    // for a stream type wins.
    void enable_stream(rs2_stream stream_type, int width, int height,
                       rs2_format format = RS2_FORMAT_ANY, int framerate = 0);

  private:
    friend struct simcam::detail::Access;
    std::shared_ptr<simcam::detail::ConfigState> state_;
};

class pipeline_profile {
  public:
    device get_device() const;
    // The first active stream of the type whose index matches, -1 matching any; when none does, a
    // plain std::runtime_error is thrown, not an rs2::error.
    stream_profile get_stream(rs2_stream stream_type, int stream_index = -1) const;

  private:
    friend struct simcam::detail::Access;
    explicit pipeline_profile(std::shared_ptr<const simcam::detail::ActiveProfile> state);

    std::shared_ptr<const simcam::detail::ActiveProfile> state_;
};

class pipeline {
  public:
    // Copies share one PipelineState, so a stop through one copy ends a wait through another.
    pipeline(context ctx = context());

    // Throws wrong_api_call_sequence_error when already started, and an rs2::error of type COUNT
    // when no device is found or none satisfies the config.
    pipeline_profile start(const config& config);
    // Blocks until the next frame set is due; throws on time-out, before start, and when a stop
    // comes during the wait.
    frameset wait_for_frames(unsigned int timeout_ms = 15000) const;
    // Throws when not started; otherwise ends the session and wakes every waiting wait_for_frames.
    void stop();

  private:
    std::shared_ptr<simcam::detail::PipelineState> state_;
};

// Depth outside [min_dist, max_dist] metres becomes 0 (no depth). The two limits are coupled:
// a far limit set below the near one clears the near one to 0, and a near limit set above the
// far one raises the far one to its maximum.
class threshold_filter : public options {
  public:
    explicit threshold_filter(float min_dist = 0.15f, float max_dist = 4.f);

    frame process(frame f) const;
};

class colorizer {
  public:
    colorizer() = default;

    video_frame colorize(frame depth) const;
    frame process(frame f) const;
};

class align {
  public:
    explicit align(rs2_stream align_to) : align_to_(align_to) {}

    frameset process(frameset frames) const;

  private:
    rs2_stream align_to_;
};

}  // namespace rs2
