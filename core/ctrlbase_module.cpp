/*
 * Exposes the abstract controller base to Python so concrete controller modules can bind their
 * classes as its subclasses; the supported list is read-only and command_type goes through the
 * lower-casing setter.
 */
#include "core/ctrlbase.hpp"
#include "core/numpy_conversions.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using calvix::controllers::Ctrlbase;

PYBIND11_MODULE(ctrlbase, m) {
    m.doc() = "Base class for controllers that compute per-tick commands.";
    // Imported first so the Robostate type is registered before compute_control_command has to
    // convert its state argument.
    py::module_::import("vorenta.calvix.robostate");

    py::class_<Ctrlbase, std::shared_ptr<Ctrlbase>>(m, "Ctrlbase")
        .def_property_readonly("supported_command_types", &Ctrlbase::supportedCommandTypes)
        .def_property("command_type", &Ctrlbase::commandType, &Ctrlbase::setCommandType)
        .def("compute_control_command", &Ctrlbase::computeControlCommand, py::arg("state_t"), py::arg("dt"));
    calvix::bindings::prepareNumpyConversions();
}
