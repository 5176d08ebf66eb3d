// One measurement over several depth frames: the sizes each distinct frame gave, compared until
// they agree or the scene has kept changing for too long. Pure: it sees frame numbers, camera
// time stamps and sizes, nothing of the camera itself.
#pragma once

#include <cstddef>
#include <deque>

#include "Reason.h"

namespace visionmod {

// What a box-measuring method made of one depth frame, as far as the window compares it.
struct FrameSizes {
    // Millimetres: the two horizontal sides (in no particular order) and the height.
    float x = 0;
    float y = 0;
    float z = 0;
    bool handsDetected = false;
    Reason reason = Reason::kNone;
};

struct WindowSettings {
    // Distinct depth frames whose sizes must agree; 1 answers the first frame as it is.
    int frames = 1;
    // The largest spread, in millimetres, of each size (longer side, shorter side, height) among
    // those frames.
    float agreementMm = 5;
    // Camera time after the first frame of the measurement past which the window stops sliding
    // and answers the newest frame, flagged.
    double timeLimitMs = 3000;
};

enum class WindowState {
    kCollecting,  // more frames wanted
    kAgreed,      // the newest `frames` agree: Answer() is their median
    kGaveUp,      // past the time limit without agreement: Answer() is the newest frame, flagged
};

class FrameWindow {
  public:
    // No depth frame arrives faster than this; it bounds how many frames the window takes should
    // a camera's time stamps stand still.
    static constexpr double kFastestDepthRate = 30;

    explicit FrameWindow(const WindowSettings& settings);

    // False for a depth frame the window holds already: the pipeline delivers a frame set with
    // every colour frame and repeats the last depth frame between new ones.
    bool Counts(unsigned long long depthNumber) const;

    // Takes the sizes of a depth frame that counts, taken at `timestampMs` (camera time), and
    // drops the oldest frame once there are more than `frames`.
    WindowState Add(unsigned long long depthNumber, double timestampMs, const FrameSizes& sizes);

    WindowState State() const { return state_; }
    // The frames held, newest last: at most `frames`.
    std::size_t Size() const { return frames_.size(); }

    // Once the state is no longer kCollecting. Agreed: the median of each size, the sides in the
    // order the newest frame gave them; the hands flag when any frame had it; the newest reason
    // any frame gave. Gave up: the newest frame's sizes, with the hands flag (the station's "do
    // not bill this" flag) and the reason Reason::kSceneKeepsChanging.
    FrameSizes Answer() const;

  private:
    struct Frame {
        unsigned long long number;
        FrameSizes sizes;
    };

    bool Agree() const;
    bool PastLimit(double timestampMs) const;

    WindowSettings settings_;
    std::deque<Frame> frames_;
    WindowState state_ = WindowState::kCollecting;
    double firstTimestampMs_ = 0;
    std::size_t taken_ = 0;
};

}  // namespace visionmod
