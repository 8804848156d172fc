/*
 * Exposes Jointfollow to Python as a subclass of Ctrlbase, importing the base module first so
 * pybind11 already knows the parent type.
 */
#include "core/jointfollow.hpp"
#include "core/numpy_conversions.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using calvix::controllers::Ctrlbase;
using calvix::controllers::Jointfollow;

PYBIND11_MODULE(jointfollow, m) {
    m.doc() = "Controller that follows a fixed joint trajectory by interpolation.";
    py::module_::import("vorenta.calvix.controllers.ctrlbase");

    // set_trajectory takes a list of (vector, seconds) pairs, converted by pybind11's STL and
    // Eigen casters.
    py::class_<Jointfollow, Ctrlbase, std::shared_ptr<Jointfollow>>(m, "Jointfollow")
        .def(py::init<double>(), py::arg("hz"))
        .def("set_trajectory", &Jointfollow::setTrajectory, py::arg("trajectory"));
    calvix::bindings::prepareNumpyConversions();
}
