/*
 * Reads the URDF and optional SRDF, builds pinocchio's kinematic and collision models from them,
 * and answers queries on the built robot. A build is split in two. readBuildInput only checks
 * arguments and reads files, and buildFrom builds; buildFromUrdf runs both in that order.
 * buildFrom assembles the model, data, geometry and collision data in locals and swaps them into
 * the members under mutex_ only at the end. Every query takes the same mutex, checks that a build
 * happened, and then reuses data_ or geomData_ as scratch, so the calls on one object run one at a
 * time.
 */
#include "kinematics/kinematic_model.hpp"

#include <cmath>
#include <pinocchio/algorithm/frames.hpp>
#include <pinocchio/algorithm/geometry.hpp>
#include <pinocchio/algorithm/joint-configuration.hpp>
#include <pinocchio/collision/collision.hpp>
#include <stdexcept>
#include <utility>

#include "kinematics/collision_geometry.hpp"
#include "kinematics/parser_messages.hpp"
#include "kinematics/srdf_pairs.hpp"
#include "kinematics/urdf_model.hpp"

namespace calvix::kinetree {

namespace {

// The name pinocchio gives its root joint and frame; the listings and allFrameTransforms leave it
// out.
const char* const kUniverse = "universe";

// matches counts frames bearing the name but stops at 2, since only none, one and several are told
// apart; first is meaningful only when matches is at least 1.
struct FrameLookup {
    std::size_t matches = 0;
    pinocchio::FrameIndex first = 0;
};

// One scan for the frames bearing `name`. pinocchio's getFrameId sets up its ambiguity message on
// every call, which costs about as much as the forward kinematics of a six-joint arm; it is left
// the ambiguous case only, so that its error stays its own.
FrameLookup lookUpFrame(const pinocchio::Model& model, const std::string& name) {
    FrameLookup lookup;
    // With frames a, b, a and name a, matches reaches 2 at index 2, the loop ends, and first stays
    // 0.
    for (std::size_t i = 0; i < model.frames.size() && lookup.matches < 2; ++i) {
        if (model.frames[i].name == name) {
            if (lookup.matches++ == 0) {
                lookup.first = i;
            }
        }
    }
    return lookup;
}

}  // namespace

void KinematicModel::buildFromUrdf(const std::string& urdf_path, const std::string& package_dir,
                                   const std::string& srdf_path, double collision_margin) {
    buildFrom(readBuildInput(urdf_path, package_dir, srdf_path, collision_margin));
}

KinematicModel::BuildInput KinematicModel::readBuildInput(const std::string& urdf_path, const std::string& package_dir,
                                                          const std::string& srdf_path, double collision_margin) {
    // A NaN margin would make every pair test answer "no collision".
    if (!std::isfinite(collision_margin)) {
        throw std::invalid_argument("KinematicModel::build_from_urdf: collision_margin must be finite, got " +
                                    std::to_string(collision_margin));
    }

    // Both strings are checked before either file is opened.
    kinematics::refuseNulCharacter(package_dir, "package_dir");
    kinematics::refuseNulCharacter(srdf_path, "srdf_path");
    // Each file is read once, checked, and built from the bytes that were checked.
    kinematics::UrdfDescription urdf = kinematics::readUrdf(urdf_path, kinematics::CollisionGeometry::kBuilt);
    // Without an SRDF path nothing is read. buildFrom tests srdfPath, not this string, to decide
    // whether to prune.
    std::string srdf = srdf_path.empty() ? std::string() : readSrdf(srdf_path);
    return BuildInput{urdf_path, package_dir, srdf_path, collision_margin, std::move(urdf), std::move(srdf)};
}

// Nothing touches the members before the locked block. An exception from the model build, the
// geometry build or the pruning therefore leaves the previous robot in place, and no messages are
// printed.
void KinematicModel::buildFrom(const BuildInput& input) {
    // Both parses of the URDF (the model's and the collision geometry's) log here; printed once, and
    // only when the build succeeds.
    kinematics::ParserMessages messages;
    pinocchio::Model model = kinematics::buildFixedBaseModel(input.urdf, input.urdfPath);
    // The geometry is built against the finished model, so this must come after it.
    std::unique_ptr<pinocchio::GeometryModel> geometry =
        buildCollisionGeometry(model, input.urdf, input.urdfPath, input.packageDir);
    if (!input.srdfPath.empty()) {
        // Pruned before geomData exists, so the collision data is made for the remaining pairs
        // only.
        removeDisabledPairs(model, *geometry, input.srdf, input.srdfPath);
    }
    // Made in place rather than moved, as the header requires of the data objects.
    auto data = std::make_unique<pinocchio::Data>(model);
    auto geometryData = std::make_unique<pinocchio::GeometryData>(*geometry);
    // Every pair gets the same margin. With 0.005, two shapes count as colliding once they come
    // within 0.005 of each other in the URDF's length unit.
    for (auto& request : geometryData->collisionRequests) {
        request.security_margin = input.collisionMargin;
    }

    // Every step has succeeded: replace the robot, which running calls read.
    {
        // Only the swap holds the lock, so queries wait for it but not for parsing.
        const std::lock_guard<std::mutex> lock(mutex_);
        model_ = std::move(model);
        data_ = std::move(data);
        geomModel_ = std::move(geometry);
        geomData_ = std::move(geometryData);
        built_ = true;
    }
    // Printed after the lock is released.
    messages.print();
}

Eigen::Matrix4d KinematicModel::forwardKinematics(const Eigen::VectorXd& q, const std::string& frame_name) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    // The name is looked up before the kinematics pass, so an unknown frame costs no pass. A
    // single match reuses the scanned index. Several matches go to getFrameId, so pinocchio raises
    // its own ambiguity error.
    const FrameLookup frame = lookUpFrame(model_, frame_name);
    if (frame.matches == 0) {
        throw std::runtime_error("KinematicModel::forward_kinematics: frame '" + frame_name + "' not found in model.");
    }
    pinocchio::framesForwardKinematics(model_, *data_, q);
    const pinocchio::FrameIndex index = frame.matches == 1 ? frame.first : model_.getFrameId(frame_name);
    return data_->oMf[index].toHomogeneousMatrix();
}

std::map<std::string, Eigen::Matrix4d> KinematicModel::allFrameTransforms(const Eigen::VectorXd& q) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    // One pass fills oMf for every frame. The std::map then hands the names back sorted, not in
    // frame order.
    pinocchio::framesForwardKinematics(model_, *data_, q);
    std::map<std::string, Eigen::Matrix4d> transforms;
    for (std::size_t i = 0; i < model_.frames.size(); ++i) {
        const std::string& name = model_.frames[i].name;
        if (name != kUniverse) {
            transforms[name] = data_->oMf[i].toHomogeneousMatrix();
        }
    }
    return transforms;
}

int KinematicModel::nq() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    return model_.nq;
}

int KinematicModel::ndof() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    // njoints counts the universe as joint 0, so a six-joint arm has njoints 7 and ndof 6.
    return model_.njoints - 1;
}

std::vector<std::string> KinematicModel::jointNames() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    std::vector<std::string> names;
    for (const auto& name : model_.names) {
        if (name != kUniverse) {
            names.push_back(name);
        }
    }
    return names;
}

std::vector<std::string> KinematicModel::frameNames() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    std::vector<std::string> names;
    for (const auto& frame : model_.frames) {
        if (frame.name != kUniverse) {
            names.push_back(frame.name);
        }
    }
    return names;
}

Eigen::VectorXd KinematicModel::lowerPositionLimits() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    // Returned by value, so the caller holds a copy taken under the lock.
    return model_.lowerPositionLimit;
}

Eigen::VectorXd KinematicModel::upperPositionLimits() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    return model_.upperPositionLimit;
}

bool KinematicModel::inJointLimits(const Eigen::VectorXd& q) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    return kinematics::strictlyWithinLimits(q, model_.lowerPositionLimit, model_.upperPositionLimit);
}

// Not const, because it rewrites the placements and results in geomData_ as well as data_. It
// stops at the first colliding pair, so it tells only whether any unpruned pair collides.
bool KinematicModel::hasSelfCollision(const Eigen::VectorXd& q) {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    pinocchio::updateGeometryPlacements(model_, *data_, *geomModel_, *geomData_, q);
    return pinocchio::computeCollisions(*geomModel_, *geomData_, /*stopAtFirstCollision=*/true);
}

Eigen::VectorXd KinematicModel::neutralConfiguration() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    return pinocchio::neutral(model_);
}

void KinematicModel::addFrame(const std::string& parent_frame_name, const std::string& new_frame_name,
                              const Eigen::Matrix4d& transform) {
    const std::lock_guard<std::mutex> lock(mutex_);
    checkBuilt_();
    // Both name checks come before any change, so a refused call leaves the model as it was.
    if (!kinematics::hasFrameNamed(model_, parent_frame_name)) {
        throw std::runtime_error("KinematicModel::add_frame: parent frame '" + parent_frame_name +
                                 "' not found in model.");
    }
    if (kinematics::hasFrameNamed(model_, new_frame_name)) {
        throw std::runtime_error("KinematicModel::add_frame: frame '" + new_frame_name + "' already exists in model.");
    }
    const pinocchio::FrameIndex parent_id = model_.getFrameId(parent_frame_name);
    const pinocchio::Frame& parent = model_.frames[parent_id];
    // Reads the rotation block and the translation column only; the bottom row is ignored.
    const pinocchio::SE3 relative(transform);
    // The new frame hangs on the parent's joint, and its placement is the parent's placement
    // composed with the relative pose. For example, a parent 0.1 along z from its joint and a
    // relative 0.05 along z give 0.15.
    const pinocchio::Frame frame(new_frame_name, parent.parentJoint, parent_id, parent.placement * relative,
                                 pinocchio::OP_FRAME);
    model_.addFrame(frame, /*append_inertia=*/true);
    // A fresh Data is needed so that oMf has an entry for the new frame; geomData_ is not remade,
    // since no collision object changes.
    data_ = std::make_unique<pinocchio::Data>(model_);
}

// Callers already hold mutex_; built_ becomes true only together with the swapped-in members.
void KinematicModel::checkBuilt_() const {
    if (!built_) {
        throw std::runtime_error("KinematicModel: call build_from_urdf() before using this object.");
    }
}

}  // namespace calvix::kinetree
