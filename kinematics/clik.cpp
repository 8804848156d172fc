/*
 * Holds the state and the iteration shared by the closed-loop inverse kinematics solvers.
 * Construction builds a fixed-base model, refuses a missing frame and copies the model's position
 * limits as the editable limits. A solve calls beginSolve_ once for its target, first seed and
 * start time, then runSingleSeed_ for each seed; every seed reuses data_ and is measured against
 * that one start time. Each iteration evaluates the frame's pose error through log6, stops on
 * tolerance, limits, budget or step count, and otherwise takes one damped least-squares step.
 */
#include "kinematics/clik.hpp"

#include <pinocchio/algorithm/frames.hpp>
#include <pinocchio/algorithm/joint-configuration.hpp>
#include <pinocchio/spatial/explog.hpp>
#include <stdexcept>

#include "core/clocks.hpp"
#include "kinematics/parser_messages.hpp"
#include "kinematics/urdf_model.hpp"

namespace calvix::ikseek {

namespace {

// What the URDF parser logged is printed once the solver's model is built and has its frame.
pinocchio::Model buildModel(const kinematics::UrdfDescription& urdf, const std::string& urdf_path,
                            const std::string& frame_name) {
    // Made before the build so that it holds what the parser logs; when the frame check throws,
    // print is never reached.
    kinematics::ParserMessages messages;
    pinocchio::Model model = kinematics::buildFixedBaseModel(urdf, urdf_path);
    if (!kinematics::hasFrameNamed(model, frame_name)) {
        throw std::runtime_error("Frame '" + frame_name + "' not found in URDF model loaded from: " + urdf_path);
    }
    messages.print();
    return model;
}

}  // namespace

ClikBase::ClikBase(const std::string& urdf_path, const std::string& /*package_dir: no meshes are loaded*/,
                   const std::string& frame_name, double eps, int it_max, double dt, double damp,
                   std::optional<double> timeout, bool verbose)
    : ClikBase(readUrdf(urdf_path), urdf_path, frame_name, eps, it_max, dt, damp, timeout, verbose) {}

kinematics::UrdfDescription ClikBase::readUrdf(const std::string& urdf_path) {
    return kinematics::readUrdf(urdf_path, kinematics::CollisionGeometry::kSkipped);
}

ClikBase::ClikBase(const kinematics::UrdfDescription& urdf, const std::string& urdf_path,
                   const std::string& frame_name, double eps, int it_max, double dt, double damp,
                   std::optional<double> timeout, bool verbose)
    : model_(buildModel(urdf, urdf_path, frame_name)),
      data_(model_),
      eps_(eps),
      itMax_(it_max),
      dt_(dt),
      damp_(damp),
      timeout_(timeout),
      verbose_(verbose) {
    frameId_ = model_.getFrameId(frame_name);
    // Copies: setJointLimits replaces these, while model_'s limits, which randomConfiguration
    // draws within, stay as the URDF gave them.
    lowerLimits_ = model_.lowerPositionLimit;
    upperLimits_ = model_.upperPositionLimit;
}

ClikBase::~ClikBase() = default;

int ClikBase::nq() const { return model_.nq; }

int ClikBase::nv() const { return model_.nv; }

Eigen::VectorXd ClikBase::neutralConfiguration() const { return pinocchio::neutral(model_); }

Eigen::VectorXd ClikBase::randomConfiguration() const { return pinocchio::randomConfiguration(model_); }

const Eigen::VectorXd& ClikBase::lowerPositionLimits() const { return lowerLimits_; }

const Eigen::VectorXd& ClikBase::upperPositionLimits() const { return upperLimits_; }

void ClikBase::setEps(double eps) { setParameter_(eps_, eps); }

void ClikBase::setItMax(int it_max) { setParameter_(itMax_, it_max); }

void ClikBase::setDt(double dt) { setParameter_(dt_, dt); }

void ClikBase::setDamp(double damp) { setParameter_(damp_, damp); }

void ClikBase::setTimeout(std::optional<double> timeout) { setParameter_(timeout_, timeout); }

void ClikBase::setVerbose(bool verbose) { setParameter_(verbose_, verbose); }

void ClikBase::setJointLimits(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Both must have nq entries: with nq 6, a 6-entry lower and a 7-entry upper vector throw and
    // leave the limits as they were.
    if (lower.size() != model_.nq || upper.size() != lower.size()) {
        throw std::invalid_argument("Joint limit vectors must have size " + std::to_string(model_.nq));
    }
    lowerLimits_ = lower;
    upperLimits_ = upper;
}

bool ClikBase::inJointLimits_(const Eigen::VectorXd& q) const {
    return kinematics::strictlyWithinLimits(q, lowerLimits_, upperLimits_);
}

pinocchio::SE3 ClikBase::matrix4dToSe3_(const Eigen::Matrix4d& pose) {
    // Taken as given: the rotation block is neither tested nor re-orthonormalised.
    return pinocchio::SE3(Eigen::Matrix3d(pose.topLeftCorner<3, 3>()), Eigen::Vector3d(pose.topRightCorner<3, 1>()));
}

ClikBase::SolveStart ClikBase::beginSolve_(const Eigen::Matrix4d& target_pose,
                                           std::optional<Eigen::VectorXd> q_init) const {
    pinocchio::SE3 target = matrix4dToSe3_(target_pose);
    Eigen::VectorXd q = q_init ? std::move(*q_init) : neutralConfiguration();
    // The clock is read last, so converting the pose and building the seed are not charged to the
    // budget.
    return SolveStart{target, std::move(q), steadyNowSeconds()};
}

bool ClikBase::timeBudgetSpent_(double startTime) const {
    // Without a timeout the budget is never spent; with 0.5 s from 10.0, a reading of 10.6 is
    // spent and one of exactly 10.5 is not.
    return timeout_.has_value() && steadyNowSeconds() - startTime > *timeout_;
}

bool ClikBase::runSingleSeed_(const pinocchio::SE3& target, Eigen::VectorXd& q, SeedOutcome& outcome,
                              double startTime, bool enforceLimits) const {
    outcome.iterations = 0;
    // With no iteration allowed the seed fails before any evaluation, leaving outcome's error
    // fields as they were.
    if (itMax_ < 1) {
        return false;
    }
    pinocchio::Data::Matrix6x J(6, model_.nv);
    pinocchio::Data::Matrix6 Jlog;
    Eigen::VectorXd v(model_.nv);
    Eigen::VectorXd qNext(model_.nq);
    while (true) {
        // Checked before each evaluation, the first included, so a budget already spent by earlier
        // seeds ends this one at once.
        if (timeBudgetSpent_(startTime)) {
            return false;
        }
        pinocchio::framesForwardKinematics(model_, data_, q);
        const pinocchio::SE3 iMd = data_.oMf[frameId_].actInv(target);
        outcome.errorVector = pinocchio::log6(iMd).toVector();
        outcome.linearError = outcome.errorVector.head<3>();
        outcome.angularError = outcome.errorVector.tail<3>();
        outcome.linearErrorNorm = outcome.linearError.norm();
        outcome.angularErrorNorm = outcome.angularError.norm();

        const bool withinLimits = inJointLimits_(q);
        // Success needs both: a configuration on tolerance but outside the limits keeps iterating
        // unless limits are enforced.
        if (outcome.errorVector.norm() < eps_ && withinLimits) {
            return true;
        }
        if (enforceLimits && !withinLimits) {
            return false;
        }

        J.setZero();
        pinocchio::computeFrameJacobian(model_, data_, q, frameId_, pinocchio::LOCAL, J);
        pinocchio::Jlog6(iMd.inverse(), Jlog);
        // Composing with the log's Jacobian makes J map a joint velocity to a change of the
        // 6-vector error rather than of the frame's placement.
        J = -Jlog * J;
        // A 6 by 6 system whatever nv is; damp added to the diagonal keeps A positive definite
        // where J loses rank.
        pinocchio::Data::Matrix6 A = J * J.transpose();
        A.diagonal().array() += damp_;
        v.noalias() = -J.transpose() * A.ldlt().solve(outcome.errorVector);
        v *= dt_;
        pinocchio::integrate(model_, q, v, qNext);
        q.swap(qNext);

        // Counted after the step: with itMax_ 3 the run makes three evaluations and three steps,
        // so the configuration left in q by the third step is never evaluated and outcome
        // describes the one before it.
        if (++outcome.iterations >= itMax_) {
            return false;
        }
    }
}


}  // namespace calvix::ikseek
