#pragma once

#include "core/command_type.hpp"
#include "core/robostate.hpp"

#include <Eigen/Dense>
#include <optional>
#include <string>

namespace calvix::controllers {

// A controller turns the robot state of one tick into the command to send, or none.
class Ctrlbase : public CommandTypes {
public:
    virtual ~Ctrlbase() = default;

    virtual std::optional<Eigen::VectorXd> computeControlCommand(const Robostate& state, double dt) = 0;

    // Called by the control loop when it installs another communication interface.
    virtual void releaseLatchedState() {}

    void setCommandType(const std::string& commandType);

protected:
    explicit Ctrlbase(double hz) : hz_(hz), period_(1.0 / hz) {}

    double hz_;
    double period_;
};

}  // namespace calvix::controllers
