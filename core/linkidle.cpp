/*
 * Implements a simulated link whose joint state is whatever was last written, stamped with the
 * wall clock on each read.
 */
#include "core/linkidle.hpp"

#include "core/clocks.hpp"

namespace calvix::communication_interfaces {

Linkidle::Linkidle(const Eigen::VectorXd& initial_joint_positions)
    : state_(Robostate::zeros(initial_joint_positions.size())) {
    state_.joint_positions = initial_joint_positions;
    state_.target_joint_positions = initial_joint_positions;
    supportedCommandTypes_ = {"position"};
    commandType_ = "position";
}

Robostate Linkidle::read() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.timestamp = wallClockSeconds();
    return state_;
}

void Linkidle::write(const Eigen::VectorXd& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The command's length is not checked, so a vector of another length changes the joint count
    // of later reads.
    state_.joint_positions = command;
    state_.target_joint_positions = command;
}

}  // namespace calvix::communication_interfaces
