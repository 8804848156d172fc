#include "core/collectable_callable.hpp"
#include "core/numpy_conversions.hpp"
#include "core/released_interpreter_lock.hpp"
#include "loop/loopkeeper.hpp"
#include "loop/loopkeeper_object.hpp"
#include "loop/python_forward_kinematics.hpp"

#include <pybind11/eigen.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;
using calvix::Loopkeeper;
using calvix::controllers::Ctrlbase;
using calvix::communication_interfaces::Linkbase;

namespace {

using ForwardKinematicsArgument = calvix::bindings::CollectableFunction<Eigen::VectorXd, const Eigen::VectorXd&>;

// Once the exit has stopped waiting for the loop's forward-kinematics call (Ctrl-C), its thread may
// never come back from it: the loop is only asked to end, and nothing waits for it or frees what it
// uses, which stays with the process until it ends.
bool abandonedByExit(Loopkeeper& loop) {
    if (!calvix::callLeftByExit(loop.forwardKinematics())) {
        return false;
    }
    loop.abandonLoop();
    return true;
}

// Deallocation holds the interpreter lock, which a loop thread inside a Python callable may be
// waiting for: the thread is joined with the lock released before the manager goes. Where no loop
// thread may be waited for, the manager does not join: the loop is asked to end and its own thread
// destroys it.
struct JoinWithoutInterpreterLock {
    void operator()(Loopkeeper* loop) const {
        if (abandonedByExit(*loop)) {
            return;
        }
        if (calvix::mayWaitForLoopThreads()) {
            const calvix::ReleasedInterpreterLock unlocked;
            loop->joinLoopThread();
        } else {
            const bool insideOwnTick = loop->onLoopThread();
            if (loop->deferDestructionToLoopThread()) {
                if (insideOwnTick) {
                    calvix::releaseRunningCallableOnReturn();
                }
                return;
            }
        }
        delete loop;  // its thread, if any, has ended
    }
};

// stop_loop(), and __del__, which Python runs for a subclass, inside a garbage collection among other
// places. Where no loop thread may be waited for, the stop only asks: the loop thread shuts the
// interface down itself once it ends (on a loop thread, nothing is shut down until a stop that waits).
void stopWithoutInterpreterLock(Loopkeeper& loop) {
    if (abandonedByExit(loop)) {
        return;
    }
    if (calvix::mayWaitForLoopThreads()) {
        const calvix::ReleasedInterpreterLock unlocked;
        loop.stopLoop();
    } else {
        loop.stopLoopWithoutWaiting();
    }
}

void stopHeldLoop(calvix::HeldLoopkeeper self) {
    if (self.loop != nullptr) {
        stopWithoutInterpreterLock(*self.loop);
    }
}

}  // namespace

PYBIND11_MODULE(loopkeeper, m) {
    m.doc() = "Runs the control loop and manages the active controller and interface.";
    py::module_::import("vorenta.calvix.controllers.ctrlbase");
    py::module_::import("vorenta.calvix.communication_interfaces.linkbase");
    py::module_::import("vorenta.calvix.robostate");

    py::class_<Loopkeeper, std::unique_ptr<Loopkeeper, JoinWithoutInterpreterLock>>(
        m, "Loopkeeper", py::custom_type_setup(calvix::collectLoopkeeperCycles))
        .def(py::init<double>(), py::arg("hz"))
        .def("set_controller", &Loopkeeper::setController, py::arg("controller"))
        .def("set_communication_interface", &Loopkeeper::setCommunicationInterface,
             py::arg("communication_interface").none(false))
        .def("set_shared_state", &Loopkeeper::setSharedState, py::arg("shared_state"))
        .def(
            "set_forward_kinematics",
            // Held where the garbage collector sees it: the callable may refer back to the loop's owner.
            [](Loopkeeper& loop, ForwardKinematicsArgument forwardKinematics) {
                loop.setForwardKinematics(calvix::adaptForLoopThread(std::move(forwardKinematics.function)));
            },
            py::arg("forward_kinematics"))
        .def("start_loop", &Loopkeeper::startLoop, py::call_guard<calvix::ReleasedInterpreterLock>())
        .def("stop_loop", stopWithoutInterpreterLock)
        .def("__del__", stopHeldLoop)
        .def_property_readonly("is_running", &Loopkeeper::isRunning)
        .def_property_readonly("last_error", &Loopkeeper::lastError);
    calvix::finalizeSubclassesOnly(m.attr("Loopkeeper"));
    calvix::trackGarbageCollections();
    calvix::bindings::prepareNumpyConversions();
}
