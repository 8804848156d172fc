#include "trajectory/sampling.hpp"

#include <cmath>
#include <new>
#include <stdexcept>

namespace calvix::trajectory_generators {

namespace {
// Far beyond any real move, and still well inside what a process can address.
constexpr double kMaxSampleSteps = 1e8;
}  // namespace

const char* const kNoGoalMessage = "No goal configured; call generate to produce a trajectory.";

void checkSamplePeriod(double dt) {
    if (!(dt > 0.0)) {
        throw std::invalid_argument("dt must be strictly positive.");
    }
}

std::size_t plannedSampleCount(double duration, double dt) {
    const double steps = duration / dt;
    // An infinite duration, or one that dt divides into too many steps, would grow the list until
    // the process is killed.
    if (!(steps <= kMaxSampleSteps)) {
        throw std::bad_alloc();
    }
    // The first sample, plus one the inexact running sum can add just short of the duration.
    return static_cast<std::size_t>(std::ceil(steps)) + 2;
}

}  // namespace calvix::trajectory_generators
