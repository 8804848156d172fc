#pragma once

#include <Eigen/Dense>
#include <pinocchio/multibody/model.hpp>
#include <string>

namespace calvix::kinematics {

// Reads a URDF into `model` with the robot's base fixed to the world, no log output and no mimic joints.
// The model is not reset first: the parser adds to whatever `model` holds.
void parseFixedBaseUrdf(const std::string& urdf_path, pinocchio::Model& model);

// True when at least one frame of any type bears exactly `name`.
bool hasFrameNamed(const pinocchio::Model& model, const std::string& name);

// Strict on both sides (a value equal to a bound is outside); NaN is outside.
// `q`, `lower` and `upper` must have the same size (throws std::invalid_argument otherwise).
bool strictlyWithinLimits(const Eigen::VectorXd& q, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);

}  // namespace calvix::kinematics
