// A scene that keeps changing, for the tests of measurements over several frames: a box that
// rises and sinks, a new height every 15 ms, until the object goes. Every depth frame of the
// camera (6 a second) sees another height, whatever the load on the machine makes of the
// measurement's pace; scene noise would not do, since two frames may by chance measure alike.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "SceneModel.h"

namespace scenetest {

class MovingBox {
  public:
    explicit MovingBox(const std::function<void(const visionbench::SimulatedScene&)>& show)
        : mover_([this, show] {
              for (int step = 0; moving_; ++step) {
                  show(WithHeight(Height(step)));
                  shown_ = step + 1;
                  std::this_thread::sleep_for(std::chrono::milliseconds(15));
              }
          }) {}
    MovingBox(const MovingBox&) = delete;
    MovingBox& operator=(const MovingBox&) = delete;
    ~MovingBox() {
        moving_ = false;
        mover_.join();
    }

    int Shown() const { return shown_; }

    // 150 mm up to 450 mm and back in steps of 5 mm: three frames in a row never agree within
    // 5 mm, not even at a turn, where the middle one stands 55 mm above the other two.
    static double Height(int step) {
        const int phase = step % 120;
        return 150 + 5 * (phase < 60 ? phase : 120 - phase);
    }
    static visionbench::SimulatedScene WithHeight(double height) {
        visionbench::SimulatedScene scene;
        scene.boxes.push_back(visionbench::BoxOnFloor{400, 300, height, 0, 0, 0});
        return scene;
    }

  private:
    std::atomic<bool> moving_{true};
    std::atomic<int> shown_{0};
    std::thread mover_;
};

}  // namespace scenetest
