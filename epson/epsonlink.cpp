/*
 * Implements a read-only link that asks an Epson controller for its state and turns the reply into
 * joint positions. When the wire is not connected or the query throws, read returns the last good
 * state instead. The wire does the exchange; this class converts the reply and keeps that last
 * state.
 */
#include "epson/epsonlink.hpp"

#include "epson/state_query.hpp"

#include <stdexcept>

namespace calvix::communication_interfaces {

Epsonlink::Epsonlink(std::shared_ptr<epson::Epsonwire> epsonwire)
    : epsonwire_(std::move(epsonwire)), lastState_(Robostate::zeros(epson::jointValueCount)) {
    if (!epsonwire_) {
        throw std::invalid_argument("An open Ethernet connection is required");
    }
    // Emptied so no type can be selected: setCommandType always throws for this link.
    supportedCommandTypes_.clear();
    commandType_.clear();
}

std::optional<std::vector<double>> Epsonlink::queryController_() {
    if (!epsonwire_->isConnected()) {
        return std::nullopt;
    }
    try {
        return epsonwire_->getState();
    } catch (const std::exception&) {
        // Busy, moving or faulty: the loop goes on with the last good state.
        return std::nullopt;
    }
}

Robostate Epsonlink::read() {
    const std::optional<std::vector<double>> values = queryController_();
    if (!values) {
        std::lock_guard<std::mutex> lock(lastStateMutex_);
        return lastState_;
    }
    // A fresh zeroed record each time, so every field but joint_positions stays zero.
    Robostate state = Robostate::zeros(epson::jointValueCount);
    const std::vector<double> joints = epson::jointValues(*values);
    // Maps exactly jointValueCount values, so jointValues must return at least that many.
    state.joint_positions = Eigen::VectorXd::Map(joints.data(), state.joint_positions.size());
    // Locked only after the query, so a slow controller never holds up a reader of the cached
    // state.
    std::lock_guard<std::mutex> lock(lastStateMutex_);
    lastState_ = state;
    return state;
}

}  // namespace calvix::communication_interfaces
