#include "trajectory/cartpath.hpp"

#include "trajectory/orientation.hpp"
#include "trajectory/sampling.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace calvix::trajectory_generators {

namespace {
// Moves at or below these (length units, degrees) count as no motion.
constexpr double kMinDistance = 1e-6;
constexpr double kMinAngle = 1e-4;

// A NaN distance or angle must reach the profile, which refuses it, instead of counting as no motion.
bool needsMotion(double amount, double threshold) { return amount > threshold || std::isnan(amount); }
}  // namespace

Cartpath::Cartpath(IkResolver ik_resolver) : ikResolver_(std::move(ik_resolver)) {}

std::vector<CartesianTrajectoryState> Cartpath::generate(const Eigen::VectorXd& start_pose,
                                                         const Eigen::VectorXd& goal_pose, double dt,
                                                         const std::optional<Eigen::VectorXd>& q_start,
                                                         double max_linear_velocity, double max_linear_acceleration,
                                                         double max_angular_velocity, double max_angular_acceleration) {
    checkSamplePeriod(dt);
    setGoal_(start_pose, goal_pose, max_linear_velocity, max_linear_acceleration, max_angular_velocity,
             max_angular_acceleration);

    std::vector<CartesianTrajectoryState> samples;
    samples.reserve(plannedSampleCount(duration(), dt));
    std::optional<Eigen::VectorXd> seed = q_start;
    for (;;) {
        Eigen::VectorXd pose = interpolatePose_(time_);
        if (!ikResolver_) {
            throw std::bad_function_call();
        }
        seed = ikResolver_(pose, seed);
        const bool isFinal = time_ >= duration();
        samples.push_back({time_, std::move(pose), *seed, isFinal});
        if (isFinal) {
            return samples;
        }
        time_ = nextSampleTime(time_, dt, duration());
    }
}

double Cartpath::duration() const { return profile_ ? profile_->duration() : 0.0; }

bool Cartpath::isDone() const { return time_ >= duration(); }

void Cartpath::setGoal_(const Eigen::VectorXd& start_pose, const Eigen::VectorXd& goal_pose,
                        double max_linear_velocity, double max_linear_acceleration, double max_angular_velocity,
                        double max_angular_acceleration) {
    if (start_pose.size() != 6 || goal_pose.size() != 6) {
        throw std::invalid_argument("start_pose and goal_pose must be 6-element [x, y, z, rx, ry, rz].");
    }
    validateLimit_(max_linear_velocity, "max_linear_velocity");
    validateLimit_(max_linear_acceleration, "max_linear_acceleration");
    validateLimit_(max_angular_velocity, "max_angular_velocity");
    validateLimit_(max_angular_acceleration, "max_angular_acceleration");

    const Eigen::Quaterniond q0 = orientationFromEuler(start_pose(3), start_pose(4), start_pose(5));
    const Eigen::Quaterniond q1 = orientationFromEuler(goal_pose(3), goal_pose(4), goal_pose(5));
    const double dx = goal_pose(0) - start_pose(0);
    const double dy = goal_pose(1) - start_pose(1);
    const double dz = goal_pose(2) - start_pose(2);
    const double distance = std::sqrt((dx * dx + dy * dy) + dz * dz);
    const double angle = angleBetween(q0, q1);

    std::optional<Trapprof> profile;
    if (needsMotion(distance, kMinDistance)) {
        profile = Trapprof(max_linear_velocity / distance, max_linear_acceleration / distance);
    }
    if (needsMotion(angle, kMinAngle)) {
        const Trapprof turn(max_angular_velocity / angle, max_angular_acceleration / angle);
        if (!profile || turn.duration() > profile->duration()) {
            profile = turn;
        }
    }

    profile_ = profile;
    startPose_ = start_pose;
    goalPose_ = goal_pose;
    startOrientation_ = q0;
    goalOrientation_ = q1;
    hasGoal_ = true;
    time_ = 0.0;
}

Eigen::VectorXd Cartpath::interpolatePose_(double t) const {
    if (!hasGoal_) {
        throw std::runtime_error(kNoGoalMessage);
    }
    const double s = pathProgress_(t);
    Eigen::VectorXd pose(6);
    pose.head<3>() = startPose_.head<3>() + (goalPose_.head<3>() - startPose_.head<3>()) * s;
    pose.tail<3>() = eulerFromOrientation(slerpShortWay(startOrientation_, goalOrientation_, s));
    return pose;
}

double Cartpath::pathProgress_(double t) const { return profile_ ? profile_->getPosition(t) : 1.0; }

void Cartpath::validateLimit_(double value, const char* name) {
    if (!(value > 0.0)) {
        throw std::invalid_argument(std::string(name) + " must be strictly positive.");
    }
}

}  // namespace calvix::trajectory_generators
