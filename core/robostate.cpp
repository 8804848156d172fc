/*
 * Builds zero-filled robot states and keeps one shared state behind a mutex, so the loop publishes
 * whole records and readers copy whole snapshots.
 */
#include "core/robostate.hpp"

#include <new>

namespace calvix {

Robostate Robostate::zeros(long ndof) {
    // Eigen does not check negative sizes itself.
    if (ndof < 0) {
        // For example, zeros(-1) throws here, and pybind11 turns that into a Python MemoryError.
        throw std::bad_alloc();
    }
    Robostate state;
    state.joint_positions = Eigen::VectorXd::Zero(ndof);
    state.joint_velocities = Eigen::VectorXd::Zero(ndof);
    state.joint_torques = Eigen::VectorXd::Zero(ndof);
    state.tcp_pose = Eigen::VectorXd::Zero(6);
    state.tcp_speed = Eigen::VectorXd::Zero(6);
    state.tcp_force = Eigen::VectorXd::Zero(6);
    state.target_tcp_pose = Eigen::VectorXd::Zero(6);
    state.target_tcp_speed = Eigen::VectorXd::Zero(6);
    state.target_joint_positions = Eigen::VectorXd::Zero(ndof);
    state.target_joint_velocities = Eigen::VectorXd::Zero(ndof);
    state.target_joint_accelerations = Eigen::VectorXd::Zero(ndof);
    return state;
}

SharedRobostate::SharedRobostate(long ndof) : state_(Robostate::zeros(ndof)) {}

Robostate SharedRobostate::get() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made while the lock is held, so a reader never sees a record half-written by
    // set.
    return Robostate(state_);
}

void SharedRobostate::set(const Robostate& state) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copy-assignment reuses storage when the lengths match, so the lock is held only for the
    // copy.
    state_ = state;
}

}  // namespace calvix
