#pragma once

#include <chrono>

namespace calvix {

// Seconds since the Unix epoch, at microsecond resolution.
inline double wallClockSeconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count()) / 1e6;
}

}  // namespace calvix
