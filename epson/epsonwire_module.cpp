/*
 * Exposes Epsonwire to Python, releasing the interpreter lock around every blocking call so other
 * Python threads keep running while an exchange waits on the controller. get_state turns the
 * twelve state numbers into a dict once the lock is held again.
 */
#include "core/released_interpreter_lock.hpp"
#include "epson/epsonwire.hpp"
#include "epson/state_query.hpp"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using epson::Epsonwire;

namespace {

// Splits the parsed state into its first six values and its last six; it builds Python objects, so
// it needs the interpreter lock.
py::dict stateDict(const std::vector<double>& values) {
    py::dict state;
    state["joint_positions"] = py::cast(epson::jointValues(values));
    state["tcp_pose"] = py::cast(epson::tcpPoseValues(values));
    return state;
}

}  // namespace

PYBIND11_MODULE(_epsonwire, m) {
    m.doc() = "Epson Ethernet hardware interface (compiled core with pybind11 bindings).";
    // One guard shared by the blocking bindings; each of those calls runs with the interpreter
    // lock released.
    const auto unlocked = py::call_guard<calvix::ReleasedInterpreterLock>();

    py::class_<Epsonwire, std::shared_ptr<Epsonwire>>(m, "Epsonwire")
        .def(py::init<>())
        .def("connect", &Epsonwire::connect, py::arg("host"), py::arg("port"), py::arg("password") = "", unlocked)
        .def("disconnect", &Epsonwire::disconnect, unlocked)
        .def("is_connected", &Epsonwire::isConnected, unlocked)
        .def("is_logged_in", &Epsonwire::isLoggedIn, unlocked)
        .def("reset_error", &Epsonwire::resetError, unlocked)
        .def("go", &Epsonwire::go, py::arg("destination"), py::arg("cp"), py::arg("ljm"), py::arg("orientation_flag"),
             py::arg("search_expression"), py::arg("parallel_processing"), py::arg("sync"), unlocked)
        .def("move", &Epsonwire::move, py::arg("destination"), py::arg("rot"), py::arg("ecp"), py::arg("cp"),
             py::arg("search_expression"), py::arg("parallel_processing"), py::arg("sync"), unlocked)
        .def(
            "get_state",
            [](Epsonwire& self) {
                // The call guard cannot cover the whole lambda, because stateDict creates Python
                // objects; only the getState call is wrapped.
                return stateDict(calvix::withoutInterpreterLock([&] { return self.getState(); }));
            },
            "Read joint positions and TCP pose in one controller request. Returns a dict with "
            "'joint_positions' (J1-J6, degrees) and 'tcp_pose' ([X, Y, Z, U, V, W], mm/degrees) keys.");
}
