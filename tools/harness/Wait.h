// Waiting on a condition with a bound, for the programs that drive a station from outside.
#pragma once

#include <chrono>
#include <functional>

namespace harness {

// Generous bound for anything a test or a benchmark waits on; a healthy run never comes near it.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(30);

// Polls `condition` until it holds or `timeout` passes; returns whether it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);

}  // namespace harness
