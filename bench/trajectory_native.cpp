// Times the generators without Python: the native share of trajectory_throughput.py's figures, on the
// same moves. Built on request only: the trajectory_native target of a CMake build tree under build/
// (bench/README.md gives the commands from a fresh clone).
// Usage: trajectory_native <samples> <repeats>; prints "<generator> <samples> <best seconds>" lines.
#include "trajectory/cartpath.hpp"
#include "trajectory/jointpath.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

using namespace calvix::trajectory_generators;

namespace {

// Prints nothing for a generator that refuses the samples (beyond its memory budget).
template <typename Generate>
void timeBest(const char* name, int repeats, Generate generate) {
    double best = 1e300;
    std::size_t count = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        try {
            count = generate().size();
        } catch (const std::bad_alloc&) {
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    std::printf("%s %zu %.9f\n", name, count, best);
}

}  // namespace

int main(int argc, char** argv) {
    const double samples = argc > 1 ? std::atof(argv[1]) : 1e6;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;

    const Eigen::VectorXd qStart = Eigen::VectorXd::Zero(6);
    const Eigen::VectorXd qGoal = Eigen::VectorXd::LinSpaced(6, 0.5, 3.0);
    Eigen::VectorXd velocity(6), acceleration(6);
    velocity << 1.0, 0.8, 1.2, 0.6, 1.5, 1.0;
    acceleration << 2.0, 3.0, 1.5, 4.0, 5.0, 6.0;
    Jointpath jointpath;
    jointpath.generate(qStart, qGoal, 1.0, velocity, acceleration);
    const double jointDt = jointpath.duration() / samples;
    timeBest("jointpath", repeats,
             [&] { return jointpath.generate(qStart, qGoal, jointDt, velocity, acceleration); });

    Cartpath cartpath([](const Eigen::VectorXd& pose, const std::optional<Eigen::VectorXd>&) { return pose; });
    Eigen::VectorXd startPose(6), goalPose(6);
    startPose << 0.4, -0.2, 0.5, 180.0, 0.0, 90.0;
    goalPose << 0.6, 0.3, 0.3, 150.0, 20.0, 30.0;
    cartpath.generate(startPose, goalPose, 1.0, std::nullopt, 0.5, 1.0, 60.0, 120.0);
    const double cartDt = cartpath.duration() / samples;
    timeBest("cartpath", repeats, [&] {
        return cartpath.generate(startPose, goalPose, cartDt, std::nullopt, 0.5, 1.0, 60.0, 120.0);
    });
    return 0;
}
