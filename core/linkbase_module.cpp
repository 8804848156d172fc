/*
 * Exposes the abstract communication-interface base to Python: read, write and shutdown dispatch
 * to the concrete link, command_type can be set, and reports_cartesian_pose tells callers whether
 * read fills the tool poses.
 */
#include "core/linkbase.hpp"
#include "core/numpy_conversions.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using calvix::communication_interfaces::Linkbase;

PYBIND11_MODULE(linkbase, m) {
    m.doc() = "Base class for robot communication interfaces.";
    // Robostate must be registered before read can hand one back to Python.
    py::module_::import("vorenta.calvix.robostate");

    py::class_<Linkbase, std::shared_ptr<Linkbase>>(m, "Linkbase")
        .def_property_readonly("supported_command_types", &Linkbase::supportedCommandTypes)
        .def_property("command_type", &Linkbase::commandType, &Linkbase::setCommandType)
        .def_property_readonly("reports_cartesian_pose", &Linkbase::reportsCartesianPose)
        .def("read", &Linkbase::read)
        .def("write", &Linkbase::write, py::arg("command"))
        .def("shutdown", &Linkbase::shutdown);
    calvix::bindings::prepareNumpyConversions();
}
