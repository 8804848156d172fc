#include "trajectory/cartpath.hpp"
#include "core/collectable_callable.hpp"
#include "core/numpy_conversions.hpp"

#include <pybind11/eigen.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace py = pybind11;
using calvix::trajectory_generators::CartesianTrajectoryState;
using calvix::trajectory_generators::Cartpath;

namespace {

using PythonIk = calvix::bindings::CollectableCallable<Eigen::VectorXd, const Eigen::VectorXd&,
                                                       const std::optional<Eigen::VectorXd>&>;
using IkArgument = calvix::bindings::CollectableFunction<Eigen::VectorXd, const Eigen::VectorXd&,
                                                         const std::optional<Eigen::VectorXd>&>;
static_assert(std::is_same_v<PythonIk::Function, Cartpath::IkResolver>);

// A Cartpath whose inverse kinematics is its owner's bound method is part of a cycle, so the collector
// has to see that reference and be able to drop it.
void makeCollectable(PyHeapTypeObject* heapType) {
    PyTypeObject* type = &heapType->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) {
        Py_VISIT(Py_TYPE(self));
        if (!py::detail::is_holder_constructed(self)) {
            return 0;
        }
        return PythonIk::visit(py::cast<const Cartpath&>(py::handle(self)).ikResolver(), visit, arg);
    };
    type->tp_clear = [](PyObject* self) {
        if (py::detail::is_holder_constructed(self)) {
            // Never taken while generate runs it; dropped only here, once the generator no longer
            // holds it, since dropping it may run Python code.
            const Cartpath::IkResolver released = py::cast<Cartpath&>(py::handle(self)).releaseIkResolver();
        }
        return 0;
    };
}

}  // namespace

PYBIND11_MODULE(cartpath, m) {
    m.doc() = "Trapprof linear (moveL) Cartesian trajectory generator.";

    // Read-only vector attributes are views that keep their sample alive.
    py::class_<CartesianTrajectoryState>(m, "CartesianTrajectoryState")
        .def_readonly("time", &CartesianTrajectoryState::time)
        .def_readonly("cartesian_pose", &CartesianTrajectoryState::cartesian_pose)
        .def_readonly("joint_positions", &CartesianTrajectoryState::joint_positions)
        .def_readonly("is_final", &CartesianTrajectoryState::is_final);

    py::class_<Cartpath>(m, "Cartpath", py::custom_type_setup(makeCollectable))
        .def(py::init([](IkArgument ik_resolver) {
                 return std::make_unique<Cartpath>(std::move(ik_resolver.function));
             }),
             py::arg("ik_resolver"))
        .def("generate", &Cartpath::generate, py::arg("start_pose"), py::arg("goal_pose"), py::arg("dt"),
             py::arg("q_start"), py::arg("max_linear_velocity"), py::arg("max_linear_acceleration"),
             py::arg("max_angular_velocity"), py::arg("max_angular_acceleration"))
        .def_property_readonly("duration", &Cartpath::duration)
        .def_property_readonly("is_done", &Cartpath::isDone);
    calvix::bindings::prepareNumpyConversions();
}
