// Frame sets of a scene rendered on demand, for tools and tests that need many of them: what a
// started pipeline would deliver for the scene, without its real-time pacing and without a scene
// file. The vision module never uses it.
#pragma once

#include <simcam/scene.h>
#include <librealsense2/rs.hpp>

#include <memory>
#include <vector>

namespace simcam {

class FrameSource {
  public:
    // `with_color`: frame sets also hold the colour frame of the model's default profile (the one
    // the vision module streams); without it they hold the depth frame alone, which saves the
    // colour rendering where only the depth is looked at.
    explicit FrameSource(const Scene& scene, bool with_color = true);
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // The frame set that first carries depth frame `frame_number` (from 1), at the default 6
    // depth frames a second: depth 1280 x 720 Z16 and then the colour frame that came with it
    // (the pipeline's frame sets come with the colour frames, 30 a second, and the sets between
    // two depth frames repeat the earlier one), as the pipeline's wait_for_frames gives it before
    // alignment. Its noise and flying pixels are those of that frame number. Safe to call from
    // several threads at once.
    rs2::frameset Render(unsigned long long frame_number) const;

    const rs2_intrinsics& DepthIntrinsics() const;

  private:
    struct State;
    std::unique_ptr<const State> state_;
};

}  // namespace simcam
