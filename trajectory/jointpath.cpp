#include "trajectory/jointpath.hpp"

#include "trajectory/sampling.hpp"

#include <cmath>
#include <stdexcept>

namespace calvix::trajectory_generators {

namespace {
// Joints that move this little (joint units) or less do not take part in choosing the profile.
constexpr double kMinJointDistance = 1e-4;
}  // namespace

std::vector<JointTrajectoryState> Jointpath::generate(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                                                      double dt, const Eigen::VectorXd& max_joint_velocity,
                                                      const Eigen::VectorXd& max_joint_acceleration) {
    checkSamplePeriod(dt);
    setGoal_(q_start, q_goal, max_joint_velocity, max_joint_acceleration);

    std::vector<JointTrajectoryState> samples;
    samples.reserve(plannedSampleCount(duration(), dt));
    for (;;) {
        const bool isFinal = time_ >= duration();
        samples.push_back({time_, interpolateJoints_(time_), isFinal});
        if (isFinal) {
            return samples;
        }
        time_ = nextSampleTime(time_, dt, duration());
    }
}

double Jointpath::duration() const { return profile_ ? profile_->duration() : 0.0; }

bool Jointpath::isDone() const { return time_ >= duration(); }

void Jointpath::setGoal_(const Eigen::VectorXd& q_start, const Eigen::VectorXd& q_goal,
                         const Eigen::VectorXd& max_joint_velocity, const Eigen::VectorXd& max_joint_acceleration) {
    const long n = q_start.size();
    if (n == 0 || q_goal.size() != n) {
        throw std::invalid_argument("q_start and q_goal must be vectors of equal length.");
    }
    const Eigen::VectorXd v = resolveLimits_(max_joint_velocity, n, "max_joint_velocity");
    const Eigen::VectorXd a = resolveLimits_(max_joint_acceleration, n, "max_joint_acceleration");

    std::optional<Trapprof> slowest;
    for (long i = 0; i < n; ++i) {
        const double distance = std::abs(q_goal(i) - q_start(i));
        if (distance <= kMinJointDistance) {
            continue;
        }
        const Trapprof candidate(v(i) / distance, a(i) / distance);
        if (!slowest || candidate.duration() > slowest->duration()) {
            slowest = candidate;
        }
    }

    profile_ = slowest;
    qStart_ = q_start;
    qGoal_ = q_goal;
    hasGoal_ = true;
    time_ = 0.0;
}

Eigen::VectorXd Jointpath::resolveLimits_(const Eigen::VectorXd& limits, long n, const std::string& name) {
    if (limits.size() != 1 && limits.size() != n) {
        throw std::invalid_argument(name + " must be a scalar or a vector matching the number of joints.");
    }
    const Eigen::VectorXd resolved = limits.size() == 1 ? Eigen::VectorXd::Constant(n, limits(0)) : limits;
    for (long i = 0; i < n; ++i) {
        if (!(resolved(i) > 0.0)) {
            throw std::invalid_argument(name + " must be strictly positive.");
        }
    }
    return resolved;
}

double Jointpath::pathProgress_(double t) const { return profile_ ? profile_->getPosition(t) : 1.0; }

Eigen::VectorXd Jointpath::interpolateJoints_(double t) const {
    if (!hasGoal_) {
        throw std::runtime_error(kNoGoalMessage);
    }
    const double s = pathProgress_(t);
    return qStart_ + (qGoal_ - qStart_) * s;
}

}  // namespace calvix::trajectory_generators
