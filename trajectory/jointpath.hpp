#pragma once

#include "trajectory/sampling.hpp"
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

// Straight-line joint-space moves: every joint follows one trapezoidal profile on the common path, the
// fastest one that keeps each joint within its own velocity and acceleration limits, so all joints start
// and arrive together.
class Jointpath {
public:
    // Limits hold one value for all joints or one per joint. Throws std::invalid_argument on bad
    // arguments, and SampleBudgetExceeded (a std::bad_alloc) when the samples would exceed the memory
    // budget, keeping the previous goal either way.
    std::vector<JointTrajectoryState> generate(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                                               double dt, const Eigen::VectorXd& max_joint_velocity,
                                               const Eigen::VectorXd& max_joint_acceleration);

    double duration() const;
    bool isDone() const;

private:
    // Checks the arguments and returns the move's profile; changes nothing.
    static std::optional<Trapprof> planProfile_(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                                                const Eigen::VectorXd& max_joint_velocity,
                                                const Eigen::VectorXd& max_joint_acceleration);
    void setGoal_(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                  const std::optional<Trapprof>& profile);
    static Eigen::VectorXd resolveLimits_(const Eigen::VectorXd& limits, long n, const std::string& name);
    Eigen::VectorXd interpolateJoints_(double t) const;

    Eigen::VectorXd qStart_;
    Eigen::VectorXd qGoal_;
    MoveTiming timing_;
    bool hasGoal_ = false;
};

}  // namespace calvix::trajectory_generators
