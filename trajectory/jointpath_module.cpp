/*
 * Exposes Jointpath and its sample records to Python as module jointpath. generate takes keyword
 * arguments named after the C++ parameters, and duration and is_done are read-only properties.
 */
#include "trajectory/jointpath.hpp"
#include "core/numpy_conversions.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using calvix::trajectory_generators::Jointpath;
using calvix::trajectory_generators::JointTrajectoryState;

PYBIND11_MODULE(jointpath, m) {
    m.doc() = "Trapprof joint-space trajectory generator.";

    // Read-only vector attributes are views that keep their sample alive.
    py::class_<JointTrajectoryState>(m, "JointTrajectoryState")
        .def_readonly("time", &JointTrajectoryState::time)
        .def_readonly("joint_positions", &JointTrajectoryState::joint_positions)
        .def_readonly("is_final", &JointTrajectoryState::is_final);

    // A new instance has no goal: its timing has no profile and its time is 0, so duration reads 0
    // and is_done reads true until generate is called.
    py::class_<Jointpath>(m, "Jointpath")
        .def(py::init<>())
        .def("generate", &Jointpath::generate, py::arg("q_start"), py::arg("q_goal"), py::arg("dt"),
             py::arg("max_joint_velocity"), py::arg("max_joint_acceleration"))
        .def_property_readonly("duration", &Jointpath::duration)
        .def_property_readonly("is_done", &Jointpath::isDone);
    calvix::bindings::prepareNumpyConversions();
}
