/*
 * Exposes Trapprof to Python as module trapprof. The constructor's std::invalid_argument on limits
 * that are not positive reaches Python as ValueError.
 */
#include "trajectory/trapprof.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;
using calvix::trajectory_generators::Trapprof;

PYBIND11_MODULE(trapprof, m) {
    m.doc() = "Normalized trapezoidal velocity profile over a unit path.";

    // Every attribute is read-only, and get_position returns exactly 0 or 1 outside the move.
    py::class_<Trapprof>(m, "Trapprof")
        .def(py::init<double, double>(), py::arg("v_max"), py::arg("a"))
        .def_property_readonly("duration", &Trapprof::duration)
        .def_property_readonly("acceleration", &Trapprof::acceleration)
        .def_property_readonly("peak_velocity", &Trapprof::peakVelocity)
        .def("get_position", &Trapprof::getPosition, py::arg("t"));
}
