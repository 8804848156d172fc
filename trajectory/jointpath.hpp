#pragma once

#include "trajectory/trapprof.hpp"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace calvix::trajectory_generators {

struct JointTrajectoryState {
    double time;
    Eigen::VectorXd joint_positions;
    bool is_final;
};

// Straight-line joint-space moves: every joint follows one trapezoidal profile, the one of the joint
// that needs longest under its own limits, so all joints start and arrive together.
class Jointpath {
public:
    // Limits hold one value for all joints or one per joint. Throws std::invalid_argument on bad
    // arguments, keeping the previous goal.
    std::vector<JointTrajectoryState> generate(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                                               double dt, const Eigen::VectorXd& max_joint_velocity,
                                               const Eigen::VectorXd& max_joint_acceleration);

    double duration() const;
    bool isDone() const;

private:
    void setGoal_(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                  const Eigen::VectorXd& max_joint_velocity, const Eigen::VectorXd& max_joint_acceleration);
    static Eigen::VectorXd resolveLimits_(const Eigen::VectorXd& limits, long n, const std::string& name);
    double pathProgress_(double t) const;
    Eigen::VectorXd interpolateJoints_(double t) const;

    Eigen::VectorXd qStart_;
    Eigen::VectorXd qGoal_;
    std::optional<Trapprof> profile_;
    bool hasGoal_ = false;
    double time_ = 0.0;
};

}  // namespace calvix::trajectory_generators
