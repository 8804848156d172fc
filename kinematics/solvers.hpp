#pragma once

#include <Eigen/Dense>
#include <optional>
#include <vector>

#include "kinematics/clik.hpp"
#include "kinematics/solve_profiled_result.hpp"

namespace calvix::ikseek {

// Runs the iteration once, from `q_init` or the neutral configuration, and fails when that seed fails.
class ClikSolver : public ClikBase {
public:
    using ClikBase::ClikBase;
    ~ClikSolver() override;

    Eigen::VectorXd solve(const Eigen::Matrix4d& target_pose, std::optional<Eigen::VectorXd> q_init) const;
    SolveProfiledResult solveProfiled(const Eigen::Matrix4d& target_pose,
                                      std::optional<Eigen::VectorXd> q_init) const;

private:
    [[noreturn]] void throwFailure_(double startTime) const;
};

// Restarts the iteration from random configurations until a seed converges without ever leaving the
// joint limits.
class MultiStartClikSolver : public ClikBase {
public:
    // With no finite time budget nothing else would end a solve whose target no seed reaches. Seeds are
    // mostly dropped within a few steps, and hard reachable targets may need thousands of them, so the
    // cap is generous in seeds but stops at the steps of a hundred seeds that spend their whole budget.
    static constexpr int kMaxSeedsWithoutTimeBudget = 100000;
    static constexpr int kMaxFullSeedsWithoutTimeBudget = 100;

    using ClikBase::ClikBase;
    ~MultiStartClikSolver() override;

    Eigen::VectorXd solve(const Eigen::Matrix4d& target_pose, std::optional<Eigen::VectorXd> q_init) const;
    SolveProfiledResult solveProfiled(const Eigen::Matrix4d& target_pose,
                                      std::optional<Eigen::VectorXd> q_init) const;

private:
    struct SeedLog {
        std::vector<double> times;
        std::vector<int> iterations;
        std::vector<bool> converged;
    };

    // Runs seeds from `q` on until one converges and returns its index; `log`, when given, receives
    // every seed's time, step count plus one and outcome. Throws once the time budget or seed cap is spent.
    int runSeeds_(const pinocchio::SE3& target, Eigen::VectorXd& q, SeedOutcome& outcome, double startTime,
                  SeedLog* log) const;
};

}  // namespace calvix::ikseek
