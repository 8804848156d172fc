/*
 * Plans and samples straight-line joint-space moves. generate checks dt, plans the profile and
 * sizes the result against the memory budget before it stores the goal and restarts the clock, so
 * a throw from any check leaves the previous goal and timing untouched. Each sample puts every
 * joint at the same fraction of its start-to-goal distance, read from the profile at that sample's
 * time.
 */
#include "trajectory/jointpath.hpp"

#include <cmath>
#include <stdexcept>

namespace calvix::trajectory_generators {

namespace {
// A move needs some joint to go further than this (joint units); below it the joints jump to the goal.
constexpr double kMinJointDistance = 1e-4;
}  // namespace

std::vector<JointTrajectoryState> Jointpath::generate(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                                                      double dt, const Eigen::VectorXd& max_joint_velocity,
                                                      const Eigen::VectorXd& max_joint_acceleration) {
    checkSamplePeriod(dt);
    const std::optional<Trapprof> profile =
        planProfile_(q_start, q_goal, max_joint_velocity, max_joint_acceleration);
    // Each sample's size counts the record plus one vector of q_start.size() doubles. A budget
    // overrun throws here, still before setGoal_.
    const std::size_t count =
        plannedSampleCount(profile, dt, sampleBytes(sizeof(JointTrajectoryState), {q_start.size()}));
    setGoal_(q_start, q_goal, profile);
    return timing_.sampleMove<JointTrajectoryState>(dt, count, [this](double t, bool isFinal) {
        return JointTrajectoryState{t, interpolateJoints_(t), isFinal};
    });
}

double Jointpath::duration() const { return timing_.duration(); }

bool Jointpath::isDone() const { return timing_.isDone(); }

std::optional<Trapprof> Jointpath::planProfile_(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                                                const Eigen::VectorXd& max_joint_velocity,
                                                const Eigen::VectorXd& max_joint_acceleration) {
    const long n = q_start.size();
    if (n == 0 || q_goal.size() != n) {
        throw std::invalid_argument("q_start and q_goal must be vectors of equal length.");
    }
    const Eigen::VectorXd v = resolveLimits_(max_joint_velocity, n, "max_joint_velocity");
    const Eigen::VectorXd a = resolveLimits_(max_joint_acceleration, n, "max_joint_acceleration");

    // Every joint that moves at all keeps its own limits, however little it moves; the threshold only
    // decides whether there is a move.
    UnitPathLimits limits;
    bool moves = false;
    for (long i = 0; i < n; ++i) {
        const double distance = std::abs(q_goal(i) - q_start(i));
        // A NaN distance counts as motion, so add refuses its NaN limits rather than letting the
        // move pass for no motion.
        moves = moves || needsMotion(distance, kMinJointDistance);
        if (distance != 0.0) {
            // Dividing by the distance turns joint limits into path limits. With 1 and 2 per
            // joint, a joint moving 0.5 allows 2 and 4, and one moving 2 allows 0.5 and 1. The
            // minimum lets the longer joint set the pace. A zero distance is skipped so that
            // nothing divides by zero.
            limits.add(v(i) / distance, a(i) / distance);
        }
    }
    // With no profile the clock's duration is 0, and the one sample sits at the goal.
    return moves ? limits.profile() : std::nullopt;
}

void Jointpath::setGoal_(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                         const std::optional<Trapprof>& profile) {
    qStart_ = q_start;
    qGoal_ = q_goal;
    hasGoal_ = true;
    timing_.restart(profile);
}

Eigen::VectorXd Jointpath::resolveLimits_(const Eigen::VectorXd& limits, long n, const std::string& name) {
    if (limits.size() != 1 && limits.size() != n) {
        throw std::invalid_argument(name + " must be a scalar or a vector matching the number of joints.");
    }
    // A single value is broadcast: [2.0] with three joints becomes [2, 2, 2].
    const Eigen::VectorXd resolved = limits.size() == 1 ? Eigen::VectorXd::Constant(n, limits(0)) : limits;
    for (long i = 0; i < n; ++i) {
        // Written negated so that a NaN limit is refused too.
        if (!(resolved(i) > 0.0)) {
            throw std::invalid_argument(name + " must be strictly positive.");
        }
    }
    return resolved;
}

Eigen::VectorXd Jointpath::interpolateJoints_(double t) const {
    if (!hasGoal_) {
        throw std::runtime_error(kNoGoalMessage);
    }
    const double s = timing_.pathProgress(t);
    // For example, s = 0.25 with start 0 and goal 2 gives 0.5.
    return qStart_ + (qGoal_ - qStart_) * s;
}

}  // namespace calvix::trajectory_generators
