/*
 * Implements a controller that replays a waypoint list by linear interpolation, advancing its own
 * clock by each tick's dt. setTrajectory restarts that clock. With no waypoints it holds the first
 * joint positions it is given until released or cleared. Every method takes one mutex so Python
 * and the loop thread can call it together.
 */
#include "core/jointfollow.hpp"

#include <cmath>
#include <stdexcept>

namespace calvix::controllers {

Jointfollow::Jointfollow(double hz) : Ctrlbase(hz) {
    supportedCommandTypes_ = {"position"};
    commandType_ = "position";
}

std::optional<Eigen::VectorXd> Jointfollow::computeControlCommand(const Robostate& state, double dt) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (trajectory_.empty()) {
        // The latch is filled only once, so later states are ignored and the same command repeats
        // until releaseLatchedState clears it.
        if (!latchedState_) {
            latchedState_ = state.joint_positions;
        }
        return latchedState_;
    }
    // Time advances only while waypoints are set: at 100 Hz, the first tick after setTrajectory
    // samples t = 0.01.
    elapsed_ += dt;
    latchedState_ = sampleTrajectory_(elapsed_);
    return latchedState_;
}

void Jointfollow::releaseLatchedState() {
    std::lock_guard<std::mutex> lock(mutex_);
    latchedState_.reset();
}

void Jointfollow::setTrajectory(std::vector<Waypoint> trajectory) {
    for (const Waypoint& waypoint : trajectory) {
        // Every waypoint is compared with the first; an empty list skips the loop and is accepted.
        if (waypoint.first.size() != trajectory.front().first.size()) {
            throw std::invalid_argument("Trajectory waypoints must all have the same number of joints");
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    trajectory_ = std::move(trajectory);
    elapsed_ = 0.0;
    if (trajectory_.empty()) {
        // Clearing the waypoints drops the latch, so the hold restarts from the next state read
        // rather than from the last sampled point.
        latchedState_.reset();
    }
}

Eigen::VectorXd Jointfollow::sampleTrajectory_(double t) const {
    const Waypoint& first = trajectory_.front();
    const Waypoint& last = trajectory_.back();
    if (t <= first.second) {
        return first.first;
    }
    if (t >= last.second || std::isnan(t)) {
        return last.first;
    }
    for (std::size_t i = 0; i + 1 < trajectory_.size(); ++i) {
        const Waypoint& from = trajectory_[i];
        const Waypoint& to = trajectory_[i + 1];
        if (from.second <= t && t <= to.second) {
            // Waypoints at 1 s and 3 s with t = 1.5 give a = 0.25: 75% of the first vector plus
            // 25% of the second.
            const double a = (t - from.second) / (to.second - from.second);
            // Infinite waypoint times give no usable blend; hold the final waypoint instead of sending NaN.
            if (!std::isfinite(a)) {
                break;
            }
            return (1.0 - a) * from.first + a * to.first;
        }
    }
    // NaN waypoint times can leave every pair unmatched.
    return last.first;
}

}  // namespace calvix::controllers
