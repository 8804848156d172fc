#pragma once

#include <Eigen/Dense>
#include <mutex>

namespace calvix {

// One snapshot of the robot, passed by value between interfaces, controllers and the loop.
struct Robostate {
    Eigen::VectorXd joint_positions;
    Eigen::VectorXd joint_velocities;
    Eigen::VectorXd joint_torques;
    Eigen::VectorXd tcp_pose;
    Eigen::VectorXd tcp_speed;
    Eigen::VectorXd tcp_force;
    Eigen::VectorXd target_tcp_pose;
    Eigen::VectorXd target_tcp_speed;
    Eigen::VectorXd target_joint_positions;
    Eigen::VectorXd target_joint_velocities;
    Eigen::VectorXd target_joint_accelerations;
    double timestamp = 0.0;

    // Eigen's assignment copies in place when the lengths agree, so republishing records
    // of unchanged shape never allocates.
    Robostate() = default;
    Robostate(const Robostate&) = default;
    Robostate& operator=(const Robostate&) = default;
    Robostate(Robostate&&) noexcept = default;
    Robostate& operator=(Robostate&&) noexcept = default;
    ~Robostate() = default;

    // Joint vectors of ndof zeros, tool vectors of 6 zeros; a negative ndof throws std::bad_alloc.
    static Robostate zeros(long ndof);
};

// The published record: one Robostate behind a mutex held for one copy only.
class SharedRobostate {
public:
    explicit SharedRobostate(long ndof);
    SharedRobostate(const SharedRobostate&) = delete;
    SharedRobostate& operator=(const SharedRobostate&) = delete;

    Robostate get();
    void set(const Robostate& state);

private:
    std::mutex mutex_;
    Robostate state_;
};

}  // namespace calvix
