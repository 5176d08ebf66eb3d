// Frame sets rendered on demand: the pipeline's frame sets without its pacing.
#include <simcam/frames.h>

#include <optional>

#include "Detail.h"

namespace simcam {

using detail::Access;
using detail::FrameState;
using detail::ProfileState;

// State is built once by the constructor and then only read by Render. An empty fixed_depth or
// fixed_color means that stream is rendered anew for each frame number.
struct FrameSource::State {
    Scene scene;
    std::shared_ptr<const ProfileState> depth_profile;
    std::shared_ptr<const ProfileState> color_profile;  // null without colour
    DepthRenderer depth;
    std::optional<ColorRenderer> color;
    // The pixels of a stream whose frames never differ, rendered once.
    std::vector<std::uint8_t> fixed_depth;
    std::vector<std::uint8_t> fixed_color;
};

namespace {

// Z16 depth uses two bytes per pixel, which RenderDepthPixels reads back as one uint16_t value per
// pixel.
constexpr int kDepthBytes = 2;
// Colour frames per depth frame: the pipeline delivers a frame set with each colour frame.
constexpr unsigned long long kColorPerDepth = kColorFramesPerSecond / kFramesPerSecond;

// Frame numbers count from 1, so frame 1 has timestamp 0. At 30 fps, frame 31 gets 30 * 1000 / 30
// = 1000 ms. The pixel buffer is width * height * bytes_per_pixel, value-initialised to zero;
// callers either fill it or replace it.
std::shared_ptr<FrameState> NewFrame(const std::shared_ptr<const ProfileState>& profile,
                                     FrameState::Kind kind, unsigned long long number,
                                     int bytes_per_pixel) {
    auto frame = std::make_shared<FrameState>();
    frame->kind = kind;
    frame->profile = profile;
    frame->number = number;
    // Milliseconds at the stream's rate, from 0.
    frame->timestamp = static_cast<double>(number - 1) * 1000.0 / profile->fps;
    frame->width = profile->intrinsics.width;
    frame->height = profile->intrinsics.height;
    frame->bytes_per_pixel = bytes_per_pixel;
    frame->pixels.resize(static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) *
                         static_cast<size_t>(bytes_per_pixel));
    return frame;
}

// The renderer writes width * height uint16_t values straight into the byte buffer. That is why
// the buffer is sized with kDepthBytes per pixel.
std::vector<std::uint8_t> RenderDepthPixels(const DepthRenderer& renderer,
                                            const rs2_intrinsics& intrinsics,
                                            unsigned long long number) {
    std::vector<std::uint8_t> pixels(static_cast<size_t>(intrinsics.width) *
                                     static_cast<size_t>(intrinsics.height) * kDepthBytes);
    renderer.Render(number, reinterpret_cast<std::uint16_t*>(pixels.data()));
    return pixels;
}

}  // namespace

// Both fixed images are rendered once here, as frame 1. Render then copies them for every frame
// number instead of rendering again.
FrameSource::FrameSource(const Scene& scene, bool with_color) {
    auto state = std::make_unique<State>(State{
        scene,
        detail::MakeProfile(RS2_STREAM_DEPTH, RS2_FORMAT_Z16, kFramesPerSecond, scene.depth),
        with_color ? detail::MakeProfile(RS2_STREAM_COLOR, scene.color_format,
                                         kColorFramesPerSecond, detail::DefaultColorMode(scene))
                   : nullptr,
        DepthRenderer(scene, scene.depth),
        std::nullopt,
        {},
        {}});
    // The colour renderer needs the colour profile's intrinsics, so it can only be emplaced after
    // State, and with it the profile, exists.
    if (state->color_profile) {
        state->color.emplace(scene, state->color_profile->intrinsics);
    }
    // A scene whose depth never varies keeps its only image in fixed_depth. A non-empty
    // fixed_depth is what tells Render to copy it.
    if (!DepthVaries(scene)) {
        state->fixed_depth = RenderDepthPixels(state->depth, scene.depth, 1);
    }
    if (state->color && !ColorVaries(scene)) {
        const rs2_intrinsics& intrinsics = state->color_profile->intrinsics;
        // The buffer must be full-sized before Render writes through the raw pointer. Its size
        // depends on the colour format's bytes per pixel.
        state->fixed_color.resize(static_cast<size_t>(intrinsics.width) *
                                  static_cast<size_t>(intrinsics.height) *
                                  static_cast<size_t>(BytesPerPixel(scene.color_format)));
        state->color->Render(scene.color_format, 1, state->fixed_color.data());
    }
    state_ = std::move(state);
}

FrameSource::~FrameSource() = default;

// The set is built with depth as its first member. That matters because frame::get_profile,
// get_frame_number and get_timestamp on a set all answer from the first member.
rs2::frameset FrameSource::Render(unsigned long long frame_number) const {
    const State& state = *state_;
    auto set = std::make_shared<FrameState>();
    set->kind = FrameState::Kind::Set;

    auto depth = NewFrame(state.depth_profile, FrameState::Kind::Depth, frame_number, kDepthBytes);
    depth->depth_units = detail::kDepthUnits;
    // Either branch replaces the zeroed buffer that NewFrame allocated, so the fixed image is
    // copied into each frame.
    depth->pixels = state.fixed_depth.empty()
                        ? RenderDepthPixels(state.depth, state.scene.depth, frame_number)
                        : state.fixed_depth;
    set->members.push_back(Access::Frame(std::move(depth)));

    if (state.color) {
        const rs2_format format = state.scene.color_format;
        // Picks the first colour frame in the depth frame's time slot. With kColorPerDepth 2,
        // depth frame 3 gives colour frame (3 - 1) * 2 + 1 = 5. When the colour rate is an exact
        // multiple of the depth rate, both frames then share a timestamp.
        const unsigned long long color_number = (frame_number - 1) * kColorPerDepth + 1;
        auto color = NewFrame(state.color_profile, FrameState::Kind::Video, color_number,
                              BytesPerPixel(format));
        if (state.fixed_color.empty()) {
            // Renders straight into the frame's own buffer, which NewFrame already sized for this
            // format.
            state.color->Render(format, color_number, color->pixels.data());
        } else {
            color->pixels = state.fixed_color;
        }
        set->members.push_back(Access::Frame(std::move(color)));
    }
    // The set is wrapped as a frame first. The frameset constructor keeps it only because its kind
    // is Set.
    return rs2::frameset(Access::Frame(std::move(set)));
}

const rs2_intrinsics& FrameSource::DepthIntrinsics() const {
    return state_->depth_profile->intrinsics;
}

}  // namespace simcam
