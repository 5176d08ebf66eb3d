/*
 * Provides the process-wide Measurement record; the camera serial gets its own mutex because
 * std::atomic cannot hold a std::string.
 */
#include "Measurement.h"

Measurement* Measurement::getInstance() {
    static Measurement instance;
    return &instance;
}

void Measurement::SetCameraSerial(const std::string& serial) {
    const std::lock_guard<std::mutex> hold(serialLock_);
    cameraSerial_ = serial;
}

std::string Measurement::CameraSerial() const {
    const std::lock_guard<std::mutex> hold(serialLock_);
    return cameraSerial_;
}
