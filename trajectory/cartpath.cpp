// The order of the floating-point operations in the interpolation is deliberate: a position is
// start + (goal - start) * s, difference, product and sum, never fused, and the orientation comes from
// orientation.cpp, whose order is fixed as well.

#include "trajectory/cartpath.hpp"

#include "trajectory/orientation.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace calvix::trajectory_generators {

namespace {
// Moves at or below these (length units, degrees) count as no motion.
constexpr double kMinDistance = 1e-6;
constexpr double kMinAngle = 1e-4;

constexpr const char* kAlreadyGeneratingMessage =
    "generate is already running on this Cartpath; a Cartpath runs one generate call at a time.";

// Marks a generator busy for one generate call; refuses a second call instead of waiting, because the
// running call may need a lock (the interpreter's, say) that the refused caller holds.
class GenerateScope {
public:
    explicit GenerateScope(std::atomic<bool>& generating) : generating_(generating) {
        if (generating_.exchange(true, std::memory_order_acquire)) {
            throw std::runtime_error(kAlreadyGeneratingMessage);
        }
    }
    ~GenerateScope() { generating_.store(false, std::memory_order_release); }
    GenerateScope(const GenerateScope&) = delete;
    GenerateScope& operator=(const GenerateScope&) = delete;

private:
    std::atomic<bool>& generating_;
};

Eigen::Quaterniond orientationOf(const Eigen::VectorXd& pose) {
    return orientationFromEuler(pose(3), pose(4), pose(5));
}
}  // namespace

Cartpath::Cartpath(IkResolver ik_resolver) : ikResolver_(std::move(ik_resolver)) {}

std::vector<CartesianTrajectoryState> Cartpath::generate(const Eigen::VectorXd& start_pose,
                                                         const Eigen::VectorXd& goal_pose, double dt,
                                                         const std::optional<Eigen::VectorXd>& q_start,
                                                         double max_linear_velocity, double max_linear_acceleration,
                                                         double max_angular_velocity, double max_angular_acceleration) {
    const GenerateScope scope(generating_);
    checkSamplePeriod(dt);
    const std::optional<Trapprof> profile =
        planProfile_(start_pose, goal_pose, max_linear_velocity, max_linear_acceleration, max_angular_velocity,
                     max_angular_acceleration);
    // The joint count is a guess until the inverse kinematics answers: q_start's length, or one joint per
    // degree of freedom of the pose. Every answer longer than any before sizes the samples again.
    std::ptrdiff_t budgetedJoints = q_start ? q_start->size() : 6;
    const auto bytesPerSample = [](std::ptrdiff_t joints) {
        return sampleBytes(sizeof(CartesianTrajectoryState), {6, joints});
    };
    const std::size_t count = plannedSampleCount(profile, dt, bytesPerSample(budgetedJoints));

    const auto previousMove =
        std::make_tuple(startPose_, goalPose_, startOrientation_, goalOrientation_, timing_, hasGoal_);
    setGoal_(start_pose, goal_pose, profile);
    std::optional<Eigen::VectorXd> seed = q_start;
    try {
        return timing_.sampleMove<CartesianTrajectoryState>(dt, count, [&](double t, bool isFinal) {
            Eigen::VectorXd pose = interpolatePose_(t);
            if (!ikResolver_) {
                throw std::bad_function_call();
            }
            seed = ikResolver_(pose, seed);
            if (seed->size() > budgetedJoints) {
                budgetedJoints = seed->size();
                checkSampleBudget(count, bytesPerSample(budgetedJoints));
            }
            return CartesianTrajectoryState{t, std::move(pose), *seed, isFinal};
        });
    } catch (const SampleBudgetExceeded&) {
        // Refused for the budget, as before the first sample: the previous move stays.
        std::tie(startPose_, goalPose_, startOrientation_, goalOrientation_, timing_, hasGoal_) = previousMove;
        throw;
    }
}

double Cartpath::duration() const { return timing_.duration(); }

bool Cartpath::isDone() const { return timing_.isDone(); }

Cartpath::IkResolver Cartpath::releaseIkResolver() {
    // Holding the busy mark while the function is taken keeps a generate from starting meanwhile.
    if (generating_.exchange(true, std::memory_order_acquire)) {
        return {};
    }
    IkResolver released = std::exchange(ikResolver_, IkResolver());
    generating_.store(false, std::memory_order_release);
    return released;
}

std::optional<Trapprof> Cartpath::planProfile_(const Eigen::VectorXd& start_pose, const Eigen::VectorXd& goal_pose,
                                               double max_linear_velocity, double max_linear_acceleration,
                                               double max_angular_velocity, double max_angular_acceleration) {
    if (start_pose.size() != 6 || goal_pose.size() != 6) {
        throw std::invalid_argument("start_pose and goal_pose must be 6-element [x, y, z, rx, ry, rz].");
    }
    validateLimit_(max_linear_velocity, "max_linear_velocity");
    validateLimit_(max_linear_acceleration, "max_linear_acceleration");
    validateLimit_(max_angular_velocity, "max_angular_velocity");
    validateLimit_(max_angular_acceleration, "max_angular_acceleration");

    const double dx = goal_pose(0) - start_pose(0);
    const double dy = goal_pose(1) - start_pose(1);
    const double dz = goal_pose(2) - start_pose(2);
    const double distance = std::sqrt((dx * dx + dy * dy) + dz * dz);
    const double angle = angleBetween(orientationOf(start_pose), orientationOf(goal_pose));

    UnitPathLimits limits;
    if (needsMotion(distance, kMinDistance)) {
        limits.add(max_linear_velocity / distance, max_linear_acceleration / distance);
    }
    if (needsMotion(angle, kMinAngle)) {
        limits.add(max_angular_velocity / angle, max_angular_acceleration / angle);
    }
    return limits.profile();
}

void Cartpath::setGoal_(const Eigen::VectorXd& start_pose, const Eigen::VectorXd& goal_pose,
                        const std::optional<Trapprof>& profile) {
    startPose_ = start_pose;
    goalPose_ = goal_pose;
    startOrientation_ = orientationOf(start_pose);
    goalOrientation_ = orientationOf(goal_pose);
    hasGoal_ = true;
    timing_.restart(profile);
}

Eigen::VectorXd Cartpath::interpolatePose_(double t) const {
    if (!hasGoal_) {
        throw std::runtime_error(kNoGoalMessage);
    }
    const double s = timing_.pathProgress(t);
    Eigen::VectorXd pose(6);
    pose.head<3>() = startPose_.head<3>() + (goalPose_.head<3>() - startPose_.head<3>()) * s;
    pose.tail<3>() = eulerFromOrientation(slerpShortWay(startOrientation_, goalOrientation_, s));
    return pose;
}

void Cartpath::validateLimit_(double value, const char* name) {
    if (!(value > 0.0)) {
        throw std::invalid_argument(std::string(name) + " must be strictly positive.");
    }
}

}  // namespace calvix::trajectory_generators
