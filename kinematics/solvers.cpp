/*
 * Implements the single-seed and multi-start solvers on top of ClikBase. Each public call holds
 * the solver's mutex for the whole solve, gets the SE3 target, start configuration and start time
 * from beginSolve_, then runs seeds with runSingleSeed_. It either returns the converged
 * configuration or throws std::runtime_error. The profiled variants also time each seed and pack
 * those timings, with the winning seed's pose error from SeedOutcome, into a SolveProfiledResult
 * through profiledResult.
 */
#include "kinematics/solvers.hpp"

#include <cmath>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/clocks.hpp"

namespace calvix::ikseek {

namespace {

// Only called after a seed converged, so `converged` is always true. total_s runs up to this call,
// so it includes the packing of per-seed logs.
SolveProfiledResult profiledResult(const Eigen::VectorXd& q, double startTime, int numSeeds,
                                   std::vector<double> seedTimes, std::vector<int> seedIterations,
                                   std::vector<bool> seedConverged, const SeedOutcome& outcome) {
    SolveProfiledResult result;
    result.q = q;
    result.converged = true;
    result.total_s = steadyNowSeconds() - startTime;
    result.num_seeds_tried = numSeeds;
    result.seed_times_s = std::move(seedTimes);
    result.seed_iterations = std::move(seedIterations);
    result.seed_converged = std::move(seedConverged);
    // The winner is the last seed run: 3 seeds tried gives index 2.
    result.winning_seed_index = numSeeds - 1;
    result.pose_se3_error_vector = outcome.errorVector;
    result.linear_error_m = outcome.linearError;
    result.angular_error_rad_vec = outcome.angularError;
    result.linear_error_norm_meters = outcome.linearErrorNorm;
    result.angular_error_norm_rad = outcome.angularErrorNorm;
    return result;
}

}  // namespace

ClikSolver::~ClikSolver() = default;

Eigen::VectorXd ClikSolver::solve(const Eigen::Matrix4d& target_pose, std::optional<Eigen::VectorXd> q_init) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    SolveStart start = beginSolve_(target_pose, std::move(q_init));
    SeedOutcome outcome;
    // The single seed may leave the joint limits; only the multi-start solver enforces them.
    if (!runSingleSeed_(start.target, start.q, outcome, start.startTime, /*enforceLimits=*/false)) {
        throwFailure_(start.startTime);
    }
    if (verbose_) {
        // Reports one more than outcome.iterations, the same count the profiled logs record.
        std::cout << "IK converged in " << outcome.iterations + 1 << " iterations and "
                  << steadyNowSeconds() - start.startTime << "s." << std::endl;
    }
    return std::move(start.q);
}

SolveProfiledResult ClikSolver::solveProfiled(const Eigen::Matrix4d& target_pose,
                                              std::optional<Eigen::VectorXd> q_init) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    SolveStart start = beginSolve_(target_pose, std::move(q_init));
    SeedOutcome outcome;
    // Timed around the seed alone, so seed_times_s excludes beginSolve_, which total_s includes.
    const double seedStart = steadyNowSeconds();
    const bool ok = runSingleSeed_(start.target, start.q, outcome, start.startTime, /*enforceLimits=*/false);
    const double seedEnd = steadyNowSeconds();
    if (!ok) {
        throwFailure_(start.startTime);
    }
    // One seed, so its time, count and success are single-element logs and the winning index is 0.
    return profiledResult(start.q, start.startTime, 1, {seedEnd - seedStart}, {outcome.iterations + 1}, {true},
                          outcome);
}

void ClikSolver::throwFailure_(double startTime) const {
    // Chosen by the clock now, not by why the seed stopped.
    if (timeBudgetSpent_(startTime)) {
        throw std::runtime_error("IK timed out after " + std::to_string(*timeout_) + "s.");
    }
    throw std::runtime_error("IK failed to find a solution within " + std::to_string(itMax_) + " iterations.");
}

MultiStartClikSolver::~MultiStartClikSolver() = default;

Eigen::VectorXd MultiStartClikSolver::solve(const Eigen::Matrix4d& target_pose,
                                            std::optional<Eigen::VectorXd> q_init) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    SolveStart start = beginSolve_(target_pose, std::move(q_init));
    SeedOutcome outcome;
    // No log is passed, so runSeeds_ reads the clock only for the time budget.
    const int winner = runSeeds_(start.target, start.q, outcome, start.startTime, nullptr);
    if (verbose_) {
        std::cout << "IK converged in " << outcome.iterations + 1 << " iterations using seed index " << winner
                  << " in " << steadyNowSeconds() - start.startTime << "s." << std::endl;
    }
    return std::move(start.q);
}

SolveProfiledResult MultiStartClikSolver::solveProfiled(const Eigen::Matrix4d& target_pose,
                                                        std::optional<Eigen::VectorXd> q_init) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    SolveStart start = beginSolve_(target_pose, std::move(q_init));
    SeedOutcome outcome;
    SeedLog log;
    const int winner = runSeeds_(start.target, start.q, outcome, start.startTime, &log);
    // Seeds 0 through winner each ran once, so winner + 1 were tried.
    return profiledResult(start.q, start.startTime, winner + 1, std::move(log.times), std::move(log.iterations),
                          std::move(log.converged), outcome);
}

int MultiStartClikSolver::runSeeds_(const pinocchio::SE3& target, Eigen::VectorXd& q, SeedOutcome& outcome,
                                    double startTime, SeedLog* log) const {
    // A missing or infinite timeout leaves only the seed and step caps below to end a solve.
    const bool finiteTimeBudget = timeout_.has_value() && std::isfinite(*timeout_);
    // Computed in 64 bits, since 100 times a large itMax_ can overflow int. For example, itMax_
    // 1000 caps the steps at 100,000.
    const std::int64_t maxStepsWithoutTimeBudget = std::int64_t{kMaxFullSeedsWithoutTimeBudget} * itMax_;
    std::int64_t stepsTaken = 0;
    // The first seed is the configuration from beginSolve_; each later one is drawn when a seed
    // fails.
    for (int seedsRun = 0;; q = randomConfiguration()) {
        const double seedStart = log ? steadyNowSeconds() : 0.0;
        const bool ok = runSingleSeed_(target, q, outcome, startTime, /*enforceLimits=*/true);
        if (log) {
            log->times.push_back(steadyNowSeconds() - seedStart);
            log->iterations.push_back(outcome.iterations + 1);
            log->converged.push_back(ok);
        }
        if (ok) {
            return seedsRun;
        }
        ++seedsRun;
        // Only failed seeds add here, since a converged seed returns first.
        stepsTaken += outcome.iterations;
        // Checked between seeds as well, so the error can report how many seeds were spent.
        if (timeBudgetSpent_(startTime)) {
            throw std::runtime_error("IK timed out after " + std::to_string(*timeout_) + "s. Tried " +
                                     std::to_string(seedsRun) + " seed(s).");
        }
        // Whichever cap comes first ends the solve. With itMax_ 1000, seeds dropped after 2 steps
        // hit the 100,000-seed cap before the 100,000-step cap.
        if (!finiteTimeBudget &&
            (seedsRun >= kMaxSeedsWithoutTimeBudget || stepsTaken >= maxStepsWithoutTimeBudget)) {
            throw std::runtime_error("IK failed to find a solution after " + std::to_string(seedsRun) +
                                     " seed(s).");
        }
    }
}

}  // namespace calvix::ikseek
