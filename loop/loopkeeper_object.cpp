#include "loop/loopkeeper_object.hpp"

#include "core/released_interpreter_lock.hpp"
#include "loop/python_forward_kinematics.hpp"

namespace py = pybind11;

namespace calvix {
namespace {

int traverseLoop(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));  // an instance of a heap type holds its type
    if (const Loopkeeper* loop = heldLoopkeeper(self)) {
        return traversePythonCallable(loop->forwardKinematics(), visit, arg);
    }
    return 0;
}

// The loop ends as when its last reference goes, with no interface shutdown, and lets its callable go.
// On a loop thread the callable may be running, or waiting for the interpreter lock this thread
// holds: that thread lets it go once the call returns.
int clearLoop(PyObject* self) {
    if (Loopkeeper* loop = heldLoopkeeper(self)) {
        {
            const ReleasedInterpreterLock unlocked;
            loop->endLoop();
        }
        releasePythonCallable(loop->forwardKinematics());
    }
    return 0;
}

}  // namespace

Loopkeeper* heldLoopkeeper(py::handle self) {
    const auto held = reinterpret_cast<py::detail::instance*>(self.ptr())
                          ->get_value_and_holder(py::detail::get_type_info(typeid(Loopkeeper)), false);
    return held && held.holder_constructed() ? held.value_ptr<Loopkeeper>() : nullptr;
}

void collectLoopkeeperCycles(PyHeapTypeObject* heapType) {
    PyTypeObject& type = heapType->ht_type;
    type.tp_flags |= Py_TPFLAGS_HAVE_GC;
    type.tp_traverse = traverseLoop;
    type.tp_clear = clearLoop;
}

void finalizeSubclassesOnly(py::handle type) {
    // Binding __del__ made it the class's finalizer; a subclass gets its own when Python creates it.
    reinterpret_cast<PyTypeObject*>(type.ptr())->tp_finalize = nullptr;
}

}  // namespace calvix
