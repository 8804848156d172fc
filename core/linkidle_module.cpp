/*
 * Exposes Linkidle to Python with the initial joint positions as its only constructor argument,
 * after importing the Linkbase module so the base class is known.
 */
#include "core/linkidle.hpp"
#include "core/numpy_conversions.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
using calvix::communication_interfaces::Linkbase;
using calvix::communication_interfaces::Linkidle;

PYBIND11_MODULE(linkidle, m) {
    m.doc() = "Idle communication interface used until a real one is connected.";
    py::module_::import("vorenta.calvix.communication_interfaces.linkbase");

    py::class_<Linkidle, Linkbase, std::shared_ptr<Linkidle>>(m, "Linkidle")
        .def(py::init<const Eigen::VectorXd&>(), py::arg("initial_joint_positions"));
    calvix::bindings::prepareNumpyConversions();
}
