#pragma once

#include <chrono>

namespace calvix {

// Seconds since the Unix epoch, at microsecond resolution: the timestamp of robot states.
inline double wallClockSeconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count()) / 1e6;
}

// A steady-clock duration in seconds, from its nanosecond count: periods, ticks and time budgets.
inline double steadySeconds(std::chrono::steady_clock::duration duration) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count()) / 1e9;
}

// The steady clock now, in seconds since its epoch: readings to subtract for time budgets and durations.
inline double steadyNowSeconds() { return steadySeconds(std::chrono::steady_clock::now().time_since_epoch()); }

}  // namespace calvix
