#include "loop/loopkeeper_object.hpp"

#include "loop/python_forward_kinematics.hpp"

namespace py = pybind11;

namespace calvix {
namespace {

// Set on the thread that runs a garbage collection, from its start to its end.
thread_local bool collecting = false;

int traverseLoop(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));  // an instance of a heap type holds its type
    if (const Loopkeeper* loop = heldLoopkeeper(self)) {
        return traversePythonCallable(loop->forwardKinematics(), visit, arg);
    }
    return 0;
}

// Runs only inside a collection, which must never wait for a loop thread: the thread may need a lock
// that the collecting thread holds. The loop is asked to end and lets its callable go; a call under
// way on its thread keeps the callable until it returns.
int clearLoop(PyObject* self) {
    if (Loopkeeper* loop = heldLoopkeeper(self)) {
        loop->abandonLoop();
        releasePythonCallable(loop->forwardKinematics());
    }
    return 0;
}

}  // namespace

Loopkeeper* heldLoopkeeper(py::handle self) {
    return py::detail::is_holder_constructed(self.ptr()) ? &py::cast<Loopkeeper&>(self) : nullptr;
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

void trackGarbageCollections() {
    py::module_::import("gc").attr("callbacks").attr("append")(
        py::cpp_function([](const std::string& phase, const py::handle&) { collecting = phase == "start"; }));
}

bool insideGarbageCollection() { return collecting; }

}  // namespace calvix
