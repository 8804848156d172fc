#pragma once

#include <memory>
#include <pinocchio/multibody/geometry.hpp>
#include <pinocchio/multibody/model.hpp>
#include <string>

#include "kinematics/urdf_model.hpp"

namespace calvix::kinetree {

// Builds the collision objects of `urdf`, whose kinematics `model` was built from, resolving mesh
// references against `package_dir`, and pairs every two objects on different joints. The URDF parser
// skips, with a log line only, a collision element it cannot read (and all those of a link whose
// visual element it cannot read): a link left with fewer objects than it has <collision> elements is
// refused with std::invalid_argument naming it and ending with the parser's reasons, as a
// self-collision test without them would answer "no collision" where there is one. So is a sphere,
// box, cylinder or capsule with a negative size, which coal would test as given and find clear of
// everything it overlaps. What the parser logs goes to the caller's ParserMessages.
std::unique_ptr<pinocchio::GeometryModel> buildCollisionGeometry(const pinocchio::Model& model,
                                                                 const kinematics::UrdfDescription& urdf,
                                                                 const std::string& urdf_path,
                                                                 const std::string& package_dir);

}  // namespace calvix::kinetree
