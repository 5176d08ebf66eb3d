/*
 * Keeps the sizes of the newest `frames` distinct depth frames in a deque and sets the window's
 * state on each Add: agreed once the deque is full and each sorted size spreads within
 * agreementMm, given up past the time or frame-count limit, collecting otherwise. Answer reads
 * that state and the held frames, so it needs at least one Add first. Callers ask Counts before
 * Add so that a repeated depth frame is not taken twice.
 */
#include "FrameWindow.h"

#include <algorithm>
#include <vector>

namespace visionmod {

namespace {

// The sides come in no fixed order, so frames are compared side by side as longer and shorter.
struct Sorted {
    float longer;
    float shorter;
    float z;
};

Sorted SortedOf(const FrameSizes& sizes) {
    return {std::max(sizes.x, sizes.y), std::min(sizes.x, sizes.y), sizes.z};
}

// The middle value; the mean of the two middle ones for an even count.
float Median(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) {
        return values[middle];
    }
    return (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

FrameWindow::FrameWindow(const WindowSettings& settings) : settings_(settings) {
    // With at least one frame wanted, the window is full after its first Add and never compares an
    // empty deque.
    settings_.frames = std::max(settings_.frames, 1);
}

bool FrameWindow::Counts(unsigned long long depthNumber) const {
    return std::none_of(frames_.begin(), frames_.end(),
                        [depthNumber](const Frame& frame) { return frame.number == depthNumber; });
}

WindowState FrameWindow::Add(unsigned long long depthNumber, double timestampMs,
                             const FrameSizes& sizes) {
    // taken_ counts every frame ever added, dropped ones included, so the first time stamp is set
    // once per measurement.
    if (taken_ == 0) {
        firstTimestampMs_ = timestampMs;
    }
    ++taken_;
    frames_.push_back({depthNumber, sizes});
    const auto wanted = static_cast<std::size_t>(settings_.frames);
    if (frames_.size() > wanted) {
        frames_.pop_front();
    }
    // Agreement is checked before the limit: a full window that agrees on the frame that passes
    // the limit still answers kAgreed.
    if (frames_.size() == wanted && Agree()) {
        state_ = WindowState::kAgreed;
    } else if (PastLimit(timestampMs)) {
        state_ = WindowState::kGaveUp;
    } else {
        state_ = WindowState::kCollecting;
    }
    return state_;
}

bool FrameWindow::Agree() const {
    if (frames_.size() == 1) {
        return true;
    }
    // A pointer to a Sorted member lets one check serve the longer side, the shorter side and the
    // height in turn.
    const auto spreadWithin = [this](float Sorted::*size) {
        const auto [least, most] = std::minmax_element(
            frames_.begin(), frames_.end(), [size](const Frame& a, const Frame& b) {
                return SortedOf(a.sizes).*size < SortedOf(b.sizes).*size;
            });
        // Written so that a size that is not a number never agrees.
        return SortedOf(most->sizes).*size - SortedOf(least->sizes).*size <= settings_.agreementMm;
    };
    return spreadWithin(&Sorted::longer) && spreadWithin(&Sorted::shorter) &&
           spreadWithin(&Sorted::z);
}

bool FrameWindow::PastLimit(double timestampMs) const {
    // For 5 frames and 3000 ms: 5 + 3 * 30 = 95 frames at most, which ends the wait even when time
    // stamps stop advancing.
    const double maxFrames =
        static_cast<double>(settings_.frames) + settings_.timeLimitMs / 1000 * kFastestDepthRate;
    return timestampMs - firstTimestampMs_ > settings_.timeLimitMs ||
           static_cast<double>(taken_) > maxFrames;
}

FrameSizes FrameWindow::Answer() const {
    FrameSizes answer = frames_.back().sizes;
    if (state_ == WindowState::kGaveUp) {
        // The station's flag for "do not bill this; clear the area and measure again".
        answer.handsDetected = true;
        answer.reason = Reason::kSceneKeepsChanging;
        return answer;
    }
    if (frames_.size() == 1) {
        return answer;
    }
    std::vector<float> longer;
    std::vector<float> shorter;
    std::vector<float> heights;
    for (const Frame& frame : frames_) {
        const Sorted sorted = SortedOf(frame.sizes);
        longer.push_back(sorted.longer);
        shorter.push_back(sorted.shorter);
        heights.push_back(sorted.z);
        answer.handsDetected = answer.handsDetected || frame.sizes.handsDetected;
        if (frame.sizes.reason != Reason::kNone) {
            answer.reason = frame.sizes.reason;
        }
    }
    // The medians go back to the newest frame's orientation: newest x = 300, y = 400 gives x the
    // median of the shorter sides and y that of the longer ones.
    const bool xLonger = !(answer.x < answer.y);
    answer.x = xLonger ? Median(longer) : Median(shorter);
    answer.y = xLonger ? Median(shorter) : Median(longer);
    answer.z = Median(heights);
    return answer;
}

}  // namespace visionmod
