#pragma once

#include <optional>

namespace calvix::trajectory_generators {

// Trapezoidal velocity profile of a path coordinate s that runs from 0 to 1: accelerate from rest,
// cruise at the peak velocity if the limit is reached, decelerate back to rest exactly at s = 1.
// Velocity and acceleration are in path lengths per second (squared).
class Trapprof {
public:
    // Throws std::invalid_argument unless both arguments are greater than zero.
    Trapprof(double v_max, double a);

    // The constructor's own checks, v_max first, for limits gathered before a profile is built.
    static void checkLimits(double v_max, double a);

    double duration() const { return duration_; }
    double acceleration() const { return acceleration_; }
    double peakVelocity() const { return peakVelocity_; }

    // s at t seconds after the start: exactly 0 up to the start, exactly 1 from the duration on.
    double getPosition(double t) const;

private:
    double acceleration_;
    double accelTime_;
    double cruiseTime_;
    double peakVelocity_;
    double duration_;
};

// Limits of a straight-line move on its unit path. Every part that moves (a joint, the translation,
// the rotation) bounds the path velocity and acceleration by its own limits over its own distance; the
// tightest bound of each kind holds, so the profile built on them is the fastest move that keeps every
// part within both of its limits.
class UnitPathLimits {
public:
    // One part's limits divided by its distance. Refuses what Trapprof refuses, with its message.
    void add(double v_max, double a);

    // Empty when no part was added: nothing has to move.
    std::optional<Trapprof> profile() const;

private:
    bool empty_ = true;
    double velocity_ = 0.0;
    double acceleration_ = 0.0;
};

}  // namespace calvix::trajectory_generators
