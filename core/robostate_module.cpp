#include "core/numpy_conversions.hpp"
#include "core/released_interpreter_lock.hpp"
#include "core/robostate.hpp"

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <unordered_map>

namespace py = pybind11;
using calvix::Robostate;
using calvix::SharedRobostate;

namespace {

// NumPy views point straight into a record's vectors. When a field is assigned a vector of another
// length while views of its old storage are alive, that storage is parked here until the last such
// view is gone, so a view never reads freed memory. Guarded by the interpreter lock.
std::unordered_map<const double*, int> liveViewCount;
std::unordered_map<const double*, Eigen::VectorXd> parkedStorage;

void releaseView(const double* data) {
    auto count = liveViewCount.find(data);
    if (count != liveViewCount.end() && --count->second == 0) {
        liveViewCount.erase(count);
        parkedStorage.erase(data);
    }
}

py::array readOnlyView(py::object owner, const Eigen::VectorXd& field) {
    const double* data = field.data();
    py::object base = py::none();  // an empty vector has no storage to keep alive
    if (data != nullptr) {
        ++liveViewCount[data];
        struct ViewBase {
            py::object owner;
            const double* data;
        };
        base = py::capsule(new ViewBase{std::move(owner), data}, [](void* p) {
            auto* viewBase = static_cast<ViewBase*>(p);
            releaseView(viewBase->data);
            delete viewBase;
        });
    }
    // A const vector referenced with a parent becomes a read-only array over its storage.
    return py::array(py::cast(field, py::return_value_policy::reference_internal, base));
}

void assignField(Eigen::VectorXd& field, const Eigen::VectorXd& value) {
    if (field.size() != value.size() && liveViewCount.count(field.data()) != 0) {
        parkedStorage.emplace(field.data(), std::move(field));
        field = Eigen::VectorXd();
    }
    field = value;
}

template <typename Class>
void bindVectorField(Class& cls, const char* name, Eigen::VectorXd Robostate::*member) {
    cls.def_property(
        name,
        [member](py::object self) {
            const Robostate& record = self.cast<const Robostate&>();
            return readOnlyView(self, record.*member);
        },
        [member](Robostate& record, const Eigen::VectorXd& value) { assignField(record.*member, value); });
}

}  // namespace

PYBIND11_MODULE(robostate, m) {
    m.doc() = "Robot state and the shared instance the control loop keeps up to date.";

    py::class_<Robostate> robostate(m, "Robostate");
    robostate.def(py::init<>());
    robostate.def_static("zeros", &Robostate::zeros, py::arg("ndof"));
    bindVectorField(robostate, "joint_positions", &Robostate::joint_positions);
    bindVectorField(robostate, "joint_velocities", &Robostate::joint_velocities);
    bindVectorField(robostate, "joint_torques", &Robostate::joint_torques);
    bindVectorField(robostate, "tcp_pose", &Robostate::tcp_pose);
    bindVectorField(robostate, "tcp_speed", &Robostate::tcp_speed);
    bindVectorField(robostate, "tcp_force", &Robostate::tcp_force);
    bindVectorField(robostate, "target_tcp_pose", &Robostate::target_tcp_pose);
    bindVectorField(robostate, "target_tcp_speed", &Robostate::target_tcp_speed);
    bindVectorField(robostate, "target_joint_positions", &Robostate::target_joint_positions);
    bindVectorField(robostate, "target_joint_velocities", &Robostate::target_joint_velocities);
    bindVectorField(robostate, "target_joint_accelerations", &Robostate::target_joint_accelerations);
    robostate.def_readwrite("timestamp", &Robostate::timestamp);

    py::class_<SharedRobostate, std::shared_ptr<SharedRobostate>>(m, "SharedRobostate")
        .def(py::init<long>(), py::arg("ndof"))
        .def("get", &SharedRobostate::get, py::call_guard<calvix::ReleasedInterpreterLock>())
        .def(
            "set",
            [](SharedRobostate& shared, const Robostate& state) {
                // Copy while the interpreter lock keeps other Python threads off the caller's record.
                Robostate snapshot(state);
                const calvix::ReleasedInterpreterLock unlocked;
                shared.set(snapshot);
            },
            py::arg("state"));
    calvix::bindings::prepareNumpyConversions();
}
