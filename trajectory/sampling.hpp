#pragma once

#include <cstddef>

namespace calvix::trajectory_generators {

// Refuses a sampling period that is not greater than zero (NaN included).
void checkSamplePeriod(double dt);

// Room for every sample of a move of `duration` seconds sampled every `dt` seconds. Throws
// std::bad_alloc before any sample is made when the list could not sensibly be held.
std::size_t plannedSampleCount(double duration, double dt);

// Time of the sample after `time`: one more step of dt, cut so the last sample lands on the duration.
inline double nextSampleTime(double time, double dt, double duration) {
    return duration < time + dt ? duration : time + dt;
}

// Message of the guard against interpolating before any goal was set.
extern const char* const kNoGoalMessage;

}  // namespace calvix::trajectory_generators
