#pragma once

#include "core/command_type.hpp"
#include "core/robostate.hpp"

#include <Eigen/Dense>
#include <string>

namespace calvix::communication_interfaces {

// The link to one robot: reads its state, writes commands, and is brought to rest by shutdown().
class Linkbase : public CommandTypes {
public:
    virtual ~Linkbase() = default;

    virtual Robostate read() = 0;
    virtual void write(const Eigen::VectorXd& command) = 0;
    virtual void shutdown() = 0;
    // True when read() fills the tool poses itself, so the loop must not overwrite them.
    virtual bool reportsCartesianPose() const { return false; }

    void setCommandType(const std::string& commandType);
};

}  // namespace calvix::communication_interfaces
