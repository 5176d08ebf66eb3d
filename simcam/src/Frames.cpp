// Errors, stream profiles, frames and options: the handles that carry data, not devices.
#include "Detail.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace rs2 {

using simcam::detail::Access;
using simcam::detail::FrameState;

// Besides the message, an error keeps the failing function's name, its argument text and the
// exception type.
error::error(const std::string& message, std::string function, std::string args,
             rs2_exception_type type)
    : std::runtime_error(message),
      function_(std::move(function)),
      args_(std::move(args)),
      type_(type) {}

namespace {

// The library checks its handles itself, so an empty one is a failure from inside it.
[[noreturn]] void NullHandle(const char* function, const char* argument) {
    // RS2_EXCEPTION_TYPE_COUNT matches none of Throw's cases, so this lands on the plain
    // rs2::error. Its args text reads, for example, "frame:nullptr".
    Access::Throw(std::string("null pointer passed for argument \"") + argument + "\"", function,
                  std::string(argument) + ":nullptr", RS2_EXCEPTION_TYPE_COUNT);
}

// Every kind other than Set counts as video, so depth frames also pass is<video_frame>.
bool IsVideo(const std::shared_ptr<FrameState>& state) {
    return state && state->kind != FrameState::Kind::Set;
}

}  // namespace

// Stream profiles.

stream_profile::stream_profile(std::shared_ptr<const simcam::detail::ProfileState> state)
    : state_(std::move(state)) {}

// Every profile accessor goes through State(). An empty handle, such as one left by a failed
// conversion, therefore throws rs2::error rather than dereferencing null.
const simcam::detail::ProfileState& stream_profile::State() const {
    if (!state_) {
        NullHandle("rs2_get_stream_profile_data", "profile");
    }
    return *state_;
}

rs2_stream stream_profile::stream_type() const {
    return State().stream;
}
int stream_profile::stream_index() const {
    return State().index;
}
rs2_format stream_profile::format() const {
    return State().format;
}
int stream_profile::fps() const {
    return State().fps;
}

template <>
bool stream_profile::is<stream_profile>() const {
    return state_ != nullptr;
}
// Every stream the simulated cameras deliver is a video stream.
template <>
bool stream_profile::is<video_stream_profile>() const {
    return state_ != nullptr;
}

video_stream_profile::video_stream_profile(const stream_profile& profile)
    : stream_profile(profile) {
    if (!profile.is<video_stream_profile>()) {
        state_.reset();
    }
}

int video_stream_profile::width() const {
    return State().intrinsics.width;
}
int video_stream_profile::height() const {
    return State().intrinsics.height;
}
rs2_intrinsics video_stream_profile::get_intrinsics() const {
    return State().intrinsics;
}

// Frames.

frame::frame(std::shared_ptr<FrameState> state) : state_(std::move(state)) {}

// As with profiles, every frame accessor reaches the data through here, so an empty frame handle
// throws on first use.
const FrameState& frame::State() const {
    if (!state_) {
        NullHandle("rs2_get_frame_data", "frame");
    }
    return *state_;
}

// Returns nullptr when the buffer is empty. A frameset's own state, for instance, never receives
// pixels.
const void* frame::get_data() const {
    const FrameState& state = State();
    return state.pixels.empty() ? nullptr : state.pixels.data();
}

stream_profile frame::get_profile() const {
    const FrameState& state = State();
    // A set has no profile, number or timestamp of its own. It answers with its first member's; in
    // FrameSource's sets, that member is the depth frame.
    if (state.kind == FrameState::Kind::Set) {
        return state.members.front().get_profile();
    }
    return Access::Profile(state.profile);
}

unsigned long long frame::get_frame_number() const {
    const FrameState& state = State();
    return state.kind == FrameState::Kind::Set ? state.members.front().get_frame_number()
                                               : state.number;
}

double frame::get_timestamp() const {
    const FrameState& state = State();
    return state.kind == FrameState::Kind::Set ? state.members.front().get_timestamp()
                                               : state.timestamp;
}

template <>
bool frame::is<frame>() const {
    return state_ != nullptr;
}
template <>
bool frame::is<video_frame>() const {
    return IsVideo(state_);
}
template <>
bool frame::is<depth_frame>() const {
    return state_ && state_->kind == FrameState::Kind::Depth;
}
template <>
bool frame::is<frameset>() const {
    return state_ && state_->kind == FrameState::Kind::Set;
}

// A frame of the wrong kind converts to an empty handle. Nothing throws here; the first accessor
// call throws through State().
video_frame::video_frame(const frame& f) : frame(f.is<video_frame>() ? f : frame()) {}

int video_frame::get_width() const {
    return State().width;
}
int video_frame::get_height() const {
    return State().height;
}
// Rows carry no padding, so the stride is exactly width * bytes_per_pixel. A 640-wide Z16 frame
// gives 1280.
int video_frame::get_stride_in_bytes() const {
    return State().width * State().bytes_per_pixel;
}
int video_frame::get_bits_per_pixel() const {
    return State().bytes_per_pixel * 8;
}
int video_frame::get_bytes_per_pixel() const {
    return State().bytes_per_pixel;
}

// Only Depth frames convert; a colour frame gives an empty depth_frame.
depth_frame::depth_frame(const frame& f) : video_frame(f.is<depth_frame>() ? f : frame()) {}

float depth_frame::get_distance(int x, int y) const {
    const FrameState& state = State();
    const bool x_inside = x >= 0 && x < state.width;
    // When both coordinates are out of range, only x is named in the message, because x is checked
    // first.
    if (!x_inside || y < 0 || y >= state.height) {
        Access::Throw(
            std::string("out of range value for argument \"") + (x_inside ? "y" : "x") + "\"",
            "rs2_depth_frame_get_distance",
            "frame:" + simcam::detail::Address(&state) + ", x:" + std::to_string(x) +
                ", y:" + std::to_string(y),
            RS2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    // Pixels are stored row-major. For width 640, (x 10, y 2) reads value 2 * 640 + 10 = 1290.
    const auto* values = reinterpret_cast<const std::uint16_t*>(state.pixels.data());
    const std::uint16_t value =
        values[static_cast<size_t>(y) * static_cast<size_t>(state.width) + static_cast<size_t>(x)];
    // In single precision, as the vendor's SDK computes it: 1500 units of 0.001f m give
    // 1.50000012 m, not 1.5.
    return static_cast<float>(value) * state.depth_units;
}

frameset::frameset(const frame& f) : frame(f.is<frameset>() ? f : frame()) {}

// Scans the members in order and returns the first one of the stream type. If none matches, or the
// set handle is empty, it returns an empty frame. So get_color_frame on a depth-only set yields an
// empty video_frame.
frame frameset::first_or_default(rs2_stream s) const {
    if (!state_) {
        return frame();
    }
    for (const frame& member : state_->members) {
        if (member.get_profile().stream_type() == s) {
            return member;
        }
    }
    return frame();
}

// The returned frame passes through depth_frame's conversion, which empties it unless its kind is
// Depth.
depth_frame frameset::get_depth_frame() const {
    return first_or_default(RS2_STREAM_DEPTH);
}
video_frame frameset::get_color_frame() const {
    return first_or_default(RS2_STREAM_COLOR);
}
size_t frameset::size() const {
    return state_ ? state_->members.size() : 0;
}

// Options.

options::options(std::shared_ptr<simcam::detail::OptionsState> state)
    : options_(std::move(state)) {}

// All three option calls delegate to OptionsState, which takes its mutex for each call.
void options::set_option(rs2_option option, float value) const {
    options_->Set(option, value);
}
float options::get_option(rs2_option option) const {
    return options_->Get(option);
}
bool options::supports(rs2_option option) const {
    return options_->Supports(option);
}

}  // namespace rs2

namespace simcam::detail {

namespace {

// %g gives short argument text, for example 0.001 prints as "0.001" and 5 as "5".
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

}  // namespace

// Maps each exception type to its rs2 subclass so callers can catch by class. Any other type falls
// back to rs2::error. Every path throws, so this never returns.
void Access::Throw(const std::string& message, const std::string& function, const std::string& args,
                   rs2_exception_type type) {
    switch (type) {
        case RS2_EXCEPTION_TYPE_CAMERA_DISCONNECTED:
            throw rs2::camera_disconnected_error(message, function, args, type);
        case RS2_EXCEPTION_TYPE_BACKEND:
            throw rs2::backend_error(message, function, args, type);
        case RS2_EXCEPTION_TYPE_INVALID_VALUE:
            throw rs2::invalid_value_error(message, function, args, type);
        case RS2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE:
            throw rs2::wrong_api_call_sequence_error(message, function, args, type);
        case RS2_EXCEPTION_TYPE_NOT_IMPLEMENTED:
            throw rs2::not_implemented_error(message, function, args, type);
        case RS2_EXCEPTION_TYPE_DEVICE_IN_RECOVERY_MODE:
            throw rs2::device_in_recovery_mode_error(message, function, args, type);
        default:
            throw rs2::error(message, function, args, type);
    }
}

// Gives the names used in error messages and argument text. Options not listed here read as
// "UNKNOWN".
std::string OptionName(rs2_option option) {
    switch (option) {
        case RS2_OPTION_VISUAL_PRESET:
            return "Visual Preset";
        case RS2_OPTION_DEPTH_UNITS:
            return "Depth Units";
        case RS2_OPTION_MIN_DISTANCE:
            return "Min Distance";
        case RS2_OPTION_MAX_DISTANCE:
            return "Max Distance";
    }
    return "UNKNOWN";
}

std::string InfoName(rs2_camera_info info) {
    switch (info) {
        case RS2_CAMERA_INFO_NAME:
            return "Name";
        case RS2_CAMERA_INFO_SERIAL_NUMBER:
            return "Serial Number";
    }
    return "UNKNOWN";
}

// A linear search that returns the first option with the id, or nullptr. It takes no lock, so
// callers must already hold mutex_.
const OptionsState::Option* OptionsState::Find(rs2_option id) const {
    const auto found = std::find_if(options_.begin(), options_.end(),
                                    [id](const Option& option) { return option.id == id; });
    return found == options_.end() ? nullptr : &*found;
}

// Reuses the const search. The const_cast only restores the constness this non-const call already
// had.
OptionsState::Option* OptionsState::Find(rs2_option id) {
    return const_cast<Option*>(std::as_const(*this).Find(id));
}

// Supports, Get and Set each lock mutex_ before calling Find.
bool OptionsState::Supports(rs2_option id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Find(id) != nullptr;
}

float OptionsState::Get(rs2_option id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Option* option = Find(id);
    if (!option) {
        Access::Throw("object doesn't support option " + OptionName(id), "rs2_get_option",
                      "options:" + Address(this) + ", option:" + OptionName(id),
                      RS2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    return option->value;
}

// The checks run in a fixed order: unsupported, read-only, out of range, then refused. A read-only
// option given an out-of-range value therefore reports read-only.
void OptionsState::Set(rs2_option id, float value) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string args =
        "options:" + Address(this) + ", option:" + OptionName(id) + ", value:" + Number(value);
    Option* option = Find(id);
    if (!option) {
        Access::Throw("object doesn't support option " + OptionName(id), "rs2_set_option", args,
                      RS2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    if (option->read_only) {
        Access::Throw("This option is read-only!", "rs2_set_option", args,
                      RS2_EXCEPTION_TYPE_NOT_IMPLEMENTED);
    }
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected. With
    // whole_numbers set, 2.5 fails because floor(2.5) is 2.
    if (!(value >= option->min && value <= option->max) ||
        (option->whole_numbers && value != std::floor(value))) {
        Access::Throw("out of range value for argument \"value\"", "rs2_set_option", args,
                      RS2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    // The refused option passes every other check and then fails like a busy device, leaving its
    // value unchanged.
    if (refused_ == id) {
        // What the camera's firmware answers when it rejects a command.
        Access::Throw("hwmon command 0x7d( 0 0 0 0 ) failed (response -7= Device busy)",
                      "rs2_set_option", args, RS2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    option->value = value;
    // A range's two limits: moving one past the other gives way on the other side.
    if (id == RS2_OPTION_MAX_DISTANCE) {
        // Example: with Min Distance at 2, setting Max Distance to 1 resets Min Distance to 0.
        Option* near_limit = Find(RS2_OPTION_MIN_DISTANCE);
        if (near_limit && near_limit->value > value) {
            near_limit->value = 0;
        }
    } else if (id == RS2_OPTION_MIN_DISTANCE) {
        // Example: with Max Distance at 3, setting Min Distance to 5 raises Max Distance to its
        // own maximum.
        Option* far_limit = Find(RS2_OPTION_MAX_DISTANCE);
        if (far_limit && far_limit->value < value) {
            far_limit->value = far_limit->max;
        }
    }
}

// Formats a pointer with %p for error argument text, and writes "nullptr" for null.
std::string Address(const void* object) {
    if (object == nullptr) {
        return "nullptr";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

// Copies the model's number, timestamp, size and depth units, but not its pixels. The new buffer
// is zero-filled and sized for the new bytes_per_pixel.
std::shared_ptr<FrameState> FrameLike(const FrameState& model, FrameState::Kind kind,
                                      std::shared_ptr<const ProfileState> profile,
                                      int bytes_per_pixel) {
    auto state = std::make_shared<FrameState>();
    state->kind = kind;
    state->profile = std::move(profile);
    state->number = model.number;
    state->timestamp = model.timestamp;
    state->width = model.width;
    state->height = model.height;
    state->bytes_per_pixel = bytes_per_pixel;
    state->depth_units = model.depth_units;
    state->pixels.resize(static_cast<size_t>(state->width) * static_cast<size_t>(state->height) *
                         static_cast<size_t>(bytes_per_pixel));
    return state;
}

}  // namespace simcam::detail
