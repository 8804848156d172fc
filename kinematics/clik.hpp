#pragma once

#include <Eigen/Dense>
#include <mutex>
#include <optional>
#include <pinocchio/multibody/data.hpp>
#include <pinocchio/multibody/model.hpp>
#include <pinocchio/spatial/se3.hpp>
#include <string>

#include "kinematics/urdf_model.hpp"

namespace calvix::ikseek {

using Vector6d = Eigen::Matrix<double, 6, 1>;

// Pose error and step count that one seed run leaves behind.
struct SeedOutcome {
    int iterations = 0;
    Vector6d errorVector = Vector6d::Zero();
    Eigen::Vector3d linearError = Eigen::Vector3d::Zero();
    Eigen::Vector3d angularError = Eigen::Vector3d::Zero();
    double linearErrorNorm = 0.0;
    double angularErrorNorm = 0.0;
};

// Closed-loop inverse kinematics of one frame of a fixed-base URDF robot: damped least squares on the
// frame Jacobian composed with the Jacobian of the SE(3) logarithm. The solvers derive from it and
// decide which seeds to run. A solve holds the solver's mutex, as does every setter, so one object
// runs one solve at a time and is never reconfigured during one; no solve runs Python code.
class ClikBase {
public:
    ClikBase(const std::string& urdf_path, const std::string& package_dir, const std::string& frame_name, double eps,
             int it_max, double dt, double damp, std::optional<double> timeout, bool verbose);
    // From the URDF as readUrdf read it from `urdf_path`: reading touches no solver and no Python
    // object, so the binding does it with the interpreter lock released (a read may wait, on a
    // named pipe or a slow file system), and builds with it held.
    ClikBase(const kinematics::UrdfDescription& urdf, const std::string& urdf_path, const std::string& frame_name,
             double eps, int it_max, double dt, double damp, std::optional<double> timeout, bool verbose);
    static kinematics::UrdfDescription readUrdf(const std::string& urdf_path);
    virtual ~ClikBase();

    ClikBase(const ClikBase&) = delete;
    ClikBase& operator=(const ClikBase&) = delete;

    int nq() const;
    int nv() const;
    Eigen::VectorXd neutralConfiguration() const;
    // Drawn within the URDF's limits, not within those given to setJointLimits.
    Eigen::VectorXd randomConfiguration() const;
    // References into the solver: setJointLimits overwrites what they refer to.
    const Eigen::VectorXd& lowerPositionLimits() const;
    const Eigen::VectorXd& upperPositionLimits() const;

    void setEps(double eps);
    void setItMax(int it_max);
    void setDt(double dt);
    void setDamp(double damp);
    void setTimeout(std::optional<double> timeout);
    void setVerbose(bool verbose);
    void setJointLimits(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);

protected:
    struct SolveStart {
        pinocchio::SE3 target;
        Eigen::VectorXd q;
        double startTime;
    };

    // The target placement, the first seed (`q_init`, else the neutral configuration) and the clock
    // reading that every time budget and duration of this solve is measured from.
    SolveStart beginSolve_(const Eigen::Matrix4d& target_pose, std::optional<Eigen::VectorXd> q_init) const;

    bool inJointLimits_(const Eigen::VectorXd& q) const;
    static pinocchio::SE3 matrix4dToSe3_(const Eigen::Matrix4d& pose);

    // Iterates from the seed in `q`; true when a configuration strictly inside the limits meets the
    // tolerance. `outcome` receives the step count and the pose error of the last configuration
    // evaluated. `startTime` is when the caller's whole solve began, so one budget covers all its seeds.
    bool runSingleSeed_(const pinocchio::SE3& target, Eigen::VectorXd& q, SeedOutcome& outcome, double startTime,
                        bool enforceLimits) const;

    // True when a time budget is set and more than it has passed since `startTime`.
    bool timeBudgetSpent_(double startTime) const;

    pinocchio::Model model_;
    mutable pinocchio::Data data_;
    pinocchio::FrameIndex frameId_ = 0;
    double eps_;
    int itMax_;
    double dt_;
    double damp_;
    std::optional<double> timeout_;
    bool verbose_;
    Eigen::VectorXd lowerLimits_;
    Eigen::VectorXd upperLimits_;
    // Guards data_, the parameters and the limits (model_ and frameId_ never change after construction).
    // A solve takes it before beginSolve_, so time spent waiting for another solve is not charged to
    // its time budget.
    mutable std::mutex mutex_;

private:
    template <typename T>
    void setParameter_(T& field, T value) {
        const std::lock_guard<std::mutex> lock(mutex_);
        field = value;
    }
};

}  // namespace calvix::ikseek
