#pragma once

#include <Eigen/Dense>
#include <vector>

namespace calvix::ikseek {

// What a successful profiled solve reports: the solution, its timings per seed and its pose error.
struct SolveProfiledResult {
    Eigen::VectorXd q;
    bool converged = false;
    double total_s = 0.0;
    int num_seeds_tried = 0;
    std::vector<double> seed_times_s;
    std::vector<int> seed_iterations;
    std::vector<bool> seed_converged;
    int winning_seed_index = 0;
    Eigen::Matrix<double, 6, 1> pose_se3_error_vector = Eigen::Matrix<double, 6, 1>::Zero();
    Eigen::Vector3d linear_error_m = Eigen::Vector3d::Zero();
    Eigen::Vector3d angular_error_rad_vec = Eigen::Vector3d::Zero();
    double linear_error_norm_meters = 0.0;
    double angular_error_norm_rad = 0.0;
};

}  // namespace calvix::ikseek
