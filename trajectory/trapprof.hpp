#pragma once

namespace calvix::trajectory_generators {

// Trapezoidal velocity profile of a path coordinate s that runs from 0 to 1: accelerate from rest,
// cruise at the peak velocity if the limit is reached, decelerate back to rest exactly at s = 1.
// Velocity and acceleration are in path lengths per second (squared).
class Trapprof {
public:
    // Throws std::invalid_argument unless both arguments are greater than zero.
    Trapprof(double v_max, double a);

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

}  // namespace calvix::trajectory_generators
