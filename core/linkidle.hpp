#pragma once

#include "core/linkbase.hpp"

#include <mutex>

namespace calvix::communication_interfaces {

// A robot that reaches every commanded joint position at once; stands in until a real one is connected.
class Linkidle : public Linkbase {
public:
    explicit Linkidle(const Eigen::VectorXd& initial_joint_positions);

    Robostate read() override;
    void write(const Eigen::VectorXd& command) override;
    void shutdown() override {}

private:
    Robostate state_;
    // Python and a running loop thread call read/write on the same object.
    std::mutex mutex_;
};

}  // namespace calvix::communication_interfaces
