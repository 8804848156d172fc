#include "kinematics/urdf_model.hpp"

#include <pinocchio/parsers/urdf.hpp>
#include <stdexcept>

namespace calvix::kinematics {

void parseFixedBaseUrdf(const std::string& urdf_path, pinocchio::Model& model) {
    pinocchio::urdf::buildModel(urdf_path, model, /*verbose=*/false, /*mimic=*/false);
}

bool hasFrameNamed(const pinocchio::Model& model, const std::string& name) {
    for (const auto& frame : model.frames) {
        if (frame.name == name) {
            return true;
        }
    }
    return false;
}

bool strictlyWithinLimits(const Eigen::VectorXd& q, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
    if (q.size() != lower.size() || q.size() != upper.size()) {
        throw std::invalid_argument("Joint vector must have size " + std::to_string(lower.size()) + ", got " +
                                    std::to_string(q.size()));
    }
    for (Eigen::Index i = 0; i < q.size(); ++i) {
        if (!(lower[i] < q[i]) || !(q[i] < upper[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace calvix::kinematics
