#pragma once

#include "trajectory/sampling.hpp"
#include "trajectory/trapprof.hpp"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace calvix::trajectory_generators {

struct CartesianTrajectoryState {
    double time;
    Eigen::VectorXd cartesian_pose;
    Eigen::VectorXd joint_positions;
    bool is_final;
};

// Straight-line Cartesian moves of poses [x, y, z, rx, ry, rz] (angles in degrees, Rz * Ry * Rx):
// the position moves along the segment, the orientation turns by slerp, both on one trapezoidal
// profile that keeps the translation within the linear limits and the rotation within the angular
// ones, and every sample is turned into joints by the caller's inverse kinematics.
class Cartpath {
public:
    // Returns the joint vector for a pose, starting from the seed when one is given.
    using IkResolver =
        std::function<Eigen::VectorXd(const Eigen::VectorXd& pose, const std::optional<Eigen::VectorXd>& seed)>;

    explicit Cartpath(IkResolver ik_resolver);

    // Seeds the first inverse-kinematics call with q_start, every later one with the previous result.
    // One call runs at a time: a call that starts while another runs (from another thread, or from
    // inside the inverse kinematics) throws std::runtime_error at once and changes nothing, since
    // waiting could deadlock on a lock the running call needs. Bad arguments throw
    // std::invalid_argument before any inverse-kinematics call. Samples that would exceed the memory
    // budget throw SampleBudgetExceeded (a std::bad_alloc), before the first call or, when the joint
    // vectors come back longer than planned, before that sample is kept; either way the previous goal
    // stays.
    std::vector<CartesianTrajectoryState> generate(const Eigen::VectorXd& start_pose, const Eigen::VectorXd& goal_pose,
                                                   double dt, const std::optional<Eigen::VectorXd>& q_start,
                                                   double max_linear_velocity, double max_linear_acceleration,
                                                   double max_angular_velocity, double max_angular_acceleration);

    // Safe to read while generate runs: they describe the move being sampled.
    double duration() const;
    bool isDone() const;

    // The inverse-kinematics function, for a binding that has to look inside it.
    const IkResolver& ikResolver() const { return ikResolver_; }

    // Hands the inverse-kinematics function over and keeps an empty one, so that the caller destroys
    // it once this generator is consistent again. While generate runs, which may be calling it,
    // nothing is handed over and the result is empty.
    IkResolver releaseIkResolver();

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW

private:
    // Checks the arguments and returns the move's profile; changes nothing.
    static std::optional<Trapprof> planProfile_(const Eigen::VectorXd& start_pose, const Eigen::VectorXd& goal_pose,
                                                double max_linear_velocity, double max_linear_acceleration,
                                                double max_angular_velocity, double max_angular_acceleration);
    void setGoal_(const Eigen::VectorXd& start_pose, const Eigen::VectorXd& goal_pose,
                  const std::optional<Trapprof>& profile);
    Eigen::VectorXd interpolatePose_(double t) const;
    static void validateLimit_(double value, const char* name);

    IkResolver ikResolver_;
    Eigen::VectorXd startPose_;
    Eigen::VectorXd goalPose_;
    Eigen::Quaterniond startOrientation_ = Eigen::Quaterniond::Identity();
    Eigen::Quaterniond goalOrientation_ = Eigen::Quaterniond::Identity();
    MoveTiming timing_;
    bool hasGoal_ = false;
    std::atomic<bool> generating_{false};
};

}  // namespace calvix::trajectory_generators
