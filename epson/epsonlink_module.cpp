/*
 * Exposes Epsonlink to Python as a subclass of Linkbase, constructed from a shared Epsonwire.
 */
#include "epson/epsonlink.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;
using calvix::communication_interfaces::Epsonlink;
using calvix::communication_interfaces::Linkbase;

PYBIND11_MODULE(epsonlink, m) {
    m.doc() = "Read-only communication interface for Epson controllers.";
    // Imported first so pybind11 already has the Linkbase base and the Epsonwire argument type
    // registered when Epsonlink is bound.
    py::module_::import("vorenta.calvix.communication_interfaces.linkbase");
    py::module_::import("vorenta.calvix.hardware_interfaces.epson._epsonwire");

    py::class_<Epsonlink, Linkbase, std::shared_ptr<Epsonlink>>(m, "Epsonlink")
        .def(py::init<std::shared_ptr<epson::Epsonwire>>(), py::arg("epsonwire"));
}
