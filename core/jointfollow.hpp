#pragma once

#include "core/ctrlbase.hpp"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace calvix::controllers {

// Follows (joint vector, seconds) waypoints by linear interpolation over the summed tick times.
class Jointfollow : public Ctrlbase {
public:
    using Waypoint = std::pair<Eigen::VectorXd, double>;

    explicit Jointfollow(double hz);

    std::optional<Eigen::VectorXd> computeControlCommand(const Robostate& state, double dt) override;
    void releaseLatchedState() override;

    // Throws std::invalid_argument (keeping the previous waypoints) when the vectors differ in length.
    void setTrajectory(std::vector<Waypoint> trajectory);

private:
    Eigen::VectorXd sampleTrajectory_(double t) const;

    std::vector<Waypoint> trajectory_;
    double elapsed_ = 0.0;
    std::optional<Eigen::VectorXd> latchedState_;
    // Python and a running loop thread call the controller at the same time.
    std::mutex mutex_;
};

}  // namespace calvix::controllers
