#include "trajectory/cartpath.hpp"

#include <pybind11/eigen.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using calvix::trajectory_generators::CartesianTrajectoryState;
using calvix::trajectory_generators::Cartpath;

PYBIND11_MODULE(cartpath, m) {
    m.doc() = "Trapprof linear (moveL) Cartesian trajectory generator.";

    // Read-only vector attributes are views that keep their sample alive.
    py::class_<CartesianTrajectoryState>(m, "CartesianTrajectoryState")
        .def_readonly("time", &CartesianTrajectoryState::time)
        .def_readonly("cartesian_pose", &CartesianTrajectoryState::cartesian_pose)
        .def_readonly("joint_positions", &CartesianTrajectoryState::joint_positions)
        .def_readonly("is_final", &CartesianTrajectoryState::is_final);

    py::class_<Cartpath>(m, "Cartpath")
        .def(py::init<Cartpath::IkResolver>(), py::arg("ik_resolver"))
        .def("generate", &Cartpath::generate, py::arg("start_pose"), py::arg("goal_pose"), py::arg("dt"),
             py::arg("q_start"), py::arg("max_linear_velocity"), py::arg("max_linear_acceleration"),
             py::arg("max_angular_velocity"), py::arg("max_angular_acceleration"))
        .def_property_readonly("duration", &Cartpath::duration)
        .def_property_readonly("is_done", &Cartpath::isDone);
}
