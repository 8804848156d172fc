#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace calvix::trajectory_generators {

// Orientation conventions of a Cartesian pose [x, y, z, rx, ry, rz]: Euler angles in degrees,
// rotation Rz(rz) * Ry(ry) * Rx(rx).

// Unnormalised product of the three axis rotations of angles in degrees.
Eigen::Quaterniond orientationFromEuler(double rx, double ry, double rz);

// [rx, ry, rz] in degrees of a unit quaternion; rx, rz in [-180, 180], ry in [-90, 90]. Near
// ry = +-90 degrees the rotation about the vertical is carried by rx alone and rz is 0.
Eigen::Vector3d eulerFromOrientation(const Eigen::Quaterniond& q);

// Rotation angle in degrees from q0 to q1, in [0, 180]: the shorter way. NaN when either holds NaN.
double angleBetween(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1);

// Spherical linear interpolation the shorter way, normalised.
Eigen::Quaterniond slerpShortWay(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1, double s);

}  // namespace calvix::trajectory_generators
