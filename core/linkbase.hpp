#pragma once

#include "core/robostate.hpp"

#include <Eigen/Dense>
#include <string>
#include <vector>

namespace calvix::communication_interfaces {

// The link to one robot: reads its state, writes commands, and is brought to rest by shutdown().
class Linkbase {
public:
    virtual ~Linkbase() = default;

    virtual Robostate read() = 0;
    virtual void write(const Eigen::VectorXd& command) = 0;
    virtual void shutdown() = 0;
    // True when read() fills the tool poses itself, so the loop must not overwrite them.
    virtual bool reportsCartesianPose() const { return false; }

    const std::vector<std::string>& supportedCommandTypes() const { return supportedCommandTypes_; }
    const std::string& commandType() const { return commandType_; }
    void setCommandType(const std::string& commandType);

protected:
    std::vector<std::string> supportedCommandTypes_;
    std::string commandType_;
};

}  // namespace calvix::communication_interfaces
