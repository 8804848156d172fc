#pragma once

#include <Eigen/Dense>
#include <map>
#include <memory>
#include <mutex>
#include <pinocchio/multibody/data.hpp>
#include <pinocchio/multibody/geometry.hpp>
#include <pinocchio/multibody/model.hpp>
#include <string>
#include <vector>

#include "kinematics/urdf_model.hpp"

namespace calvix::kinetree {

// One robot's kinematic and collision model, loaded from a URDF (optionally thinned by an SRDF).
// Made empty, then built with buildFromUrdf; every query before that throws std::runtime_error.
// Queries rewrite shared scratch data, so a private mutex makes one object serve one call at a time;
// no call runs Python code while it holds it.
class KinematicModel {
public:
    KinematicModel() = default;
    // The collision data points into the geometry model it was made from; a copy would point into
    // the original. The mutex also rules out moves.
    KinematicModel(const KinematicModel&) = delete;
    KinematicModel& operator=(const KinematicModel&) = delete;

    // Builds into fresh objects and swaps them in only when every step succeeded: a failed build
    // leaves the object as it was, a second build replaces the robot.
    // An empty `srdf_path` removes no collision pair; a path naming no readable file is refused.
    // readBuildInput, then buildFrom.
    void buildFromUrdf(const std::string& urdf_path, const std::string& package_dir, const std::string& srdf_path,
                       double collision_margin);

    // What a build takes: its arguments, checked, and each file read once and checked against the
    // bounds. Reading touches no model and no Python object, so the binding does it with the
    // interpreter lock released: a read may wait, on a named pipe or a slow file system.
    struct BuildInput {
        std::string urdfPath;
        std::string packageDir;
        std::string srdfPath;
        double collisionMargin;
        kinematics::UrdfDescription urdf;
        std::string srdf;  // empty when there is no SRDF
    };
    static BuildInput readBuildInput(const std::string& urdf_path, const std::string& package_dir,
                                     const std::string& srdf_path, double collision_margin);
    void buildFrom(const BuildInput& input);

    Eigen::Matrix4d forwardKinematics(const Eigen::VectorXd& q, const std::string& frame_name) const;
    // Frame name to world pose for every frame but "universe"; of frames sharing a name the later one wins.
    std::map<std::string, Eigen::Matrix4d> allFrameTransforms(const Eigen::VectorXd& q) const;

    int nq() const;
    int ndof() const;
    std::vector<std::string> jointNames() const;
    std::vector<std::string> frameNames() const;
    Eigen::VectorXd lowerPositionLimits() const;
    Eigen::VectorXd upperPositionLimits() const;
    bool inJointLimits(const Eigen::VectorXd& q) const;
    bool hasSelfCollision(const Eigen::VectorXd& q);
    Eigen::VectorXd neutralConfiguration() const;

    // `transform` is the pose of the new frame relative to the parent frame; its bottom row is ignored.
    void addFrame(const std::string& parent_frame_name, const std::string& new_frame_name,
                  const Eigen::Matrix4d& transform);

private:
    void checkBuilt_() const;

    // The data objects are made in place and only ever replaced whole: a moved pinocchio::Data
    // copies an Eigen factorisation's uninitialised status. Held by pointer, the collision data
    // keeps pointing at the geometry model it was made from when both are swapped in.
    pinocchio::Model model_;
    std::unique_ptr<pinocchio::Data> data_;
    std::unique_ptr<pinocchio::GeometryModel> geomModel_;
    std::unique_ptr<pinocchio::GeometryData> geomData_;
    bool built_ = false;
    // Serialises the calls: queries rewrite data_ and geomData_, builds and new frames replace the robot.
    mutable std::mutex mutex_;
};

}  // namespace calvix::kinetree
