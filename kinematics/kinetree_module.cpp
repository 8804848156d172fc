/*
 * Exposes KinematicModel to Python as the module kinetree, returning poses as 4x4 NumPy arrays
 * made by toArray. build_from_urdf reads and checks the files with the interpreter lock released,
 * then builds with it held. forward_kinematics, all_frame_transforms and has_self_collision also
 * compute without the lock. The other getters keep the lock through their short calls.
 */
#include "core/numpy_conversions.hpp"
#include "core/released_interpreter_lock.hpp"
#include "kinematics/kinematic_model.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using calvix::withoutInterpreterLock;
using calvix::kinetree::KinematicModel;

namespace {

// A NumPy-owned copy: cheaper to make than the binding library's capsule around a heap matrix.
py::array_t<double> toArray(const Eigen::Matrix4d& pose) {
    // The array has NumPy's default C order, so a row-major map puts element (r, c) at r*4+c.
    // Assigning the column-major Eigen pose through that map converts the layout.
    py::array_t<double> array({4, 4});
    Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(array.mutable_data()) = pose;
    return array;
}

}  // namespace

PYBIND11_MODULE(kinetree, m) {
    m.doc() = "C++ Pinocchio-backed kinematic model: forward kinematics, joint limits and collision.";

    py::class_<KinematicModel> cls(m, "KinematicModel");
    cls.def(py::init<>());
    cls.def(
        "build_from_urdf",
        [](KinematicModel& model, const std::string& urdf_path, const std::string& package_dir,
           const std::string& srdf_path, double collision_margin) {
            // buildFrom runs with the lock held, so the parser message captures of two builds
            // never overlap.
            model.buildFrom(withoutInterpreterLock(
                [&] { return KinematicModel::readBuildInput(urdf_path, package_dir, srdf_path, collision_margin); }));
        },
        py::arg("urdf_path"), py::arg("package_dir"), py::arg("srdf_path") = "", py::arg("collision_margin") = 0.005,
        "Build kinematic and collision model from URDF/SRDF.");
    cls.def(
        "forward_kinematics",
        [](const KinematicModel& model, const Eigen::VectorXd& q_rad, const std::string& frame_name) {
            // The array is made only after the lock is back, since creating a NumPy object needs
            // it.
            return toArray(withoutInterpreterLock([&] { return model.forwardKinematics(q_rad, frame_name); }));
        },
        py::arg("q_rad"), py::arg("frame_name"), "Compute FK at q_rad (radians). Returns 4x4 homogeneous matrix.");
    cls.def(
        "all_frame_transforms",
        [](const KinematicModel& model, const Eigen::VectorXd& q_rad) {
            py::dict transforms;
            // The whole map is computed without the lock; each pose is then converted to an array
            // with the lock held.
            for (const auto& [name, pose] : withoutInterpreterLock([&] { return model.allFrameTransforms(q_rad); })) {
                transforms[py::str(name)] = toArray(pose);
            }
            return transforms;
        },
        py::arg("q_rad"),
        "Compute FK at q_rad (radians) and return {frame_name: 4x4 matrix} for every frame in the model. "
            "One Pinocchio update; many cached lookups.");
    cls.def("nq", &KinematicModel::nq, "Number of generalized coordinates (joints).");
    cls.def("ndof", &KinematicModel::ndof, "Degrees of freedom (njoints - 1, excludes universe).");
    cls.def("joint_names", &KinematicModel::jointNames, "Ordered list of joint names (excludes 'universe').");
    cls.def("frame_names", &KinematicModel::frameNames, "List of all frame names in the model (excludes 'universe').");
    cls.def("lower_position_limits", &KinematicModel::lowerPositionLimits, "Lower joint position limits (radians).");
    cls.def("upper_position_limits", &KinematicModel::upperPositionLimits, "Upper joint position limits (radians).");
    cls.def("in_joint_limits", &KinematicModel::inJointLimits, py::arg("q_rad"),
            "Return True when q_rad is strictly within joint limits.");
    // The lock is released for the whole call, including any wait on the model's mutex.
    cls.def("has_self_collision", &KinematicModel::hasSelfCollision, py::arg("q_rad"),
            py::call_guard<calvix::ReleasedInterpreterLock>(),
            "Return True when the robot is in self-collision at q_rad.");
    cls.def("neutral_configuration", &KinematicModel::neutralConfiguration,
            "Neutral joint configuration (zeros for revolute/prismatic joints).");
    cls.def("add_frame", &KinematicModel::addFrame, py::arg("parent_frame_name"), py::arg("new_frame_name"),
            py::arg("transform"),
            "Add an operational frame to the kinematic model. parent_frame_name: existing frame to attach to "
            "(e.g. 'tool0'). new_frame_name: name for the new frame \u2014 must not already exist. transform: 4x4 "
            "homogeneous matrix of new frame relative to parent.");
    // Calls nq(), so the repr of an unbuilt model raises the not-built RuntimeError.
    cls.def("__repr__",
            [](const KinematicModel& model) { return "<kinetree.KinematicModel nq=" + std::to_string(model.nq()) + ">"; });
    calvix::bindings::prepareNumpyConversions();
}
