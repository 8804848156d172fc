// The order of the floating-point operations here is deliberate: every formula is evaluated as written,
// with one fused multiply-add for sin(theta) in the slerp, and the build forbids any other fusion, so a
// Cartesian sample's angles come out the same to the bit wherever they are computed.

#include "trajectory/orientation.hpp"

#include <cmath>
#include <limits>

namespace calvix::trajectory_generators {

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// Beyond this |sin(pitch)| roll and yaw are no longer separable.
constexpr double kGimbalThreshold = 0.9999999;
}  // namespace

Eigen::Quaterniond orientationFromEuler(double rx, double ry, double rz) {
    return Eigen::AngleAxisd(rz * kDegToRad, Eigen::Vector3d::UnitZ()) *
           Eigen::AngleAxisd(ry * kDegToRad, Eigen::Vector3d::UnitY()) *
           Eigen::AngleAxisd(rx * kDegToRad, Eigen::Vector3d::UnitX());
}

Eigen::Vector3d eulerFromOrientation(const Eigen::Quaterniond& q) {
    const double x = q.x();
    const double y = q.y();
    const double z = q.z();
    const double w = q.w();
    const double g = 2.0 * z * x - 2.0 * y * w;
    double roll;
    double yaw;
    if (std::abs(g) < kGimbalThreshold) {
        roll = std::atan2(2.0 * x * w + 2.0 * z * y, 1.0 - (2.0 * x * x + 2.0 * y * y));
        yaw = std::atan2(2.0 * y * x + 2.0 * z * w, 1.0 - (2.0 * y * y + 2.0 * z * z));
    } else {
        roll = std::atan2(2.0 * x * w - 2.0 * z * y, 1.0 - (2.0 * x * x + 2.0 * z * z));
        yaw = 0.0;
    }
    double h = -g;
    if (g > 1.0) {
        h = -1.0;
    }
    if (h > 1.0) {
        h = 1.0;
    }
    const double pitch = std::asin(h);
    return {roll * kRadToDeg, pitch * kRadToDeg, yaw * kRadToDeg};
}

double angleBetween(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1) {
    // The inverse of a NaN quaternion is zero, which would read as no rotation at all.
    if (q0.coeffs().hasNaN() || q1.coeffs().hasNaN()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return Eigen::AngleAxisd(q0.inverse() * q1).angle() * kRadToDeg;
}

Eigen::Quaterniond slerpShortWay(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1, double s) {
    const double dot = q0.dot(q1);
    const double absDot = std::abs(dot);
    double w0;
    double w1;
    if (absDot >= 1.0 - Eigen::NumTraits<double>::epsilon()) {
        // Nearly the same orientation: sin(theta) would divide by almost zero.
        w0 = 1.0 - s;
        w1 = s;
    } else {
        const double theta = std::acos(absDot);
        const double sinTheta = std::sqrt(std::fma(-absDot, absDot, 1.0));
        w0 = std::sin((1.0 - s) * theta) / sinTheta;
        w1 = std::sin(s * theta) / sinTheta;
    }
    if (dot < 0.0) {
        w1 = -w1;
    }
    Eigen::Quaterniond q(w0 * q0.coeffs() + w1 * q1.coeffs());
    q.normalize();
    return q;
}

}  // namespace calvix::trajectory_generators
