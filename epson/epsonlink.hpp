#pragma once

#include "core/linkbase.hpp"
#include "epson/epsonwire.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace calvix::communication_interfaces {

// Read-only link to an Epson controller: publishes its joint angles (degrees) and commands nothing.
// read() never fails on the controller's account; it falls back to the last good state.
class Epsonlink : public Linkbase {
public:
    explicit Epsonlink(std::shared_ptr<epson::Epsonwire> epsonwire);

    Robostate read() override;
    void write(const Eigen::VectorXd&) override {}
    void shutdown() override {}

private:
    std::optional<std::vector<double>> queryController_();

    std::shared_ptr<epson::Epsonwire> epsonwire_;
    Robostate lastState_;
    // Python and a running loop thread read at once; never held while the controller is asked.
    std::mutex lastStateMutex_;
};

}  // namespace calvix::communication_interfaces
