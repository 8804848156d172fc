// The order of the floating-point operations here is deliberate: each formula is evaluated as written
// (t * (t * (a * 0.5)), not 0.5 * a * t * t; one fused multiply-add in the deceleration phase) and the
// build forbids any other fusion, so the three modules that link this file agree to the bit.

#include "trajectory/trapprof.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace calvix::trajectory_generators {

Trapprof::Trapprof(double v_max, double a) {
    checkLimits(v_max, a);
    acceleration_ = a;
    if (a <= v_max * v_max) {
        // The limit is out of reach within the unit path: triangular profile.
        accelTime_ = 1.0 / std::sqrt(a);
        cruiseTime_ = 0.0;
        peakVelocity_ = std::sqrt(a);
    } else {
        accelTime_ = v_max / a;
        cruiseTime_ = (1.0 - (v_max * v_max) / a) / v_max;
        peakVelocity_ = v_max;
    }
    duration_ = 2.0 * accelTime_ + cruiseTime_;
}

void Trapprof::checkLimits(double v_max, double a) {
    if (!(v_max > 0.0)) {
        throw std::invalid_argument("v_max must be strictly positive.");
    }
    if (!(a > 0.0)) {
        throw std::invalid_argument("a must be strictly positive.");
    }
}

double Trapprof::getPosition(double t) const {
    // The ends are exact even when an infinite acceleration leaves no finite phase formula.
    if (t >= duration_) {
        return 1.0;
    }
    if (t <= 0.0) {
        return 0.0;
    }
    const double a = acceleration_;
    if (t <= accelTime_) {
        return t * (t * (a * 0.5));
    }
    if (t <= accelTime_ + cruiseTime_) {
        // With an infinite acceleration the acceleration phase has zero length and 0 * inf is NaN.
        double velocity = accelTime_ * a;
        if (!std::isfinite(velocity)) {
            velocity = peakVelocity_;
        }
        return (t + accelTime_ * (-0.5)) * velocity;
    }
    const double u = duration_ - t;
    return std::fma(u * (a * (-0.5)), u, 1.0);
}

void UnitPathLimits::add(double v_max, double a) {
    Trapprof::checkLimits(v_max, a);
    velocity_ = empty_ ? v_max : std::min(velocity_, v_max);
    acceleration_ = empty_ ? a : std::min(acceleration_, a);
    empty_ = false;
}

std::optional<Trapprof> UnitPathLimits::profile() const {
    if (empty_) {
        return std::nullopt;
    }
    return Trapprof(velocity_, acceleration_);
}

}  // namespace calvix::trajectory_generators
