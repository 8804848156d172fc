#include "epson/epsonlink.hpp"

#include <stdexcept>

namespace calvix::communication_interfaces {

Epsonlink::Epsonlink(std::shared_ptr<epson::Epsonwire> epsonwire)
    : epsonwire_(std::move(epsonwire)), lastState_(Robostate::zeros(6)) {
    if (!epsonwire_) {
        throw std::invalid_argument("An open Ethernet connection is required");
    }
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
    Robostate state = Robostate::zeros(6);
    state.joint_positions = Eigen::Map<const Eigen::VectorXd>(values->data(), 6);
    std::lock_guard<std::mutex> lock(lastStateMutex_);
    lastState_ = state;
    return state;
}

}  // namespace calvix::communication_interfaces
