#pragma once

#include "core/robostate.hpp"

#include <Eigen/Dense>
#include <optional>
#include <string>
#include <vector>

namespace calvix::controllers {

// A controller turns the robot state of one tick into the command to send, or none.
class Ctrlbase {
public:
    virtual ~Ctrlbase() = default;

    virtual std::optional<Eigen::VectorXd> computeControlCommand(const Robostate& state, double dt) = 0;

    // Called by the control loop when it installs another communication interface.
    virtual void releaseLatchedState() {}

    const std::vector<std::string>& supportedCommandTypes() const { return supportedCommandTypes_; }
    const std::string& commandType() const { return commandType_; }
    void setCommandType(const std::string& commandType);

protected:
    explicit Ctrlbase(double hz) : hz_(hz), period_(1.0 / hz) {}

    double hz_;
    double period_;
    std::vector<std::string> supportedCommandTypes_;
    std::string commandType_;
};

}  // namespace calvix::controllers
