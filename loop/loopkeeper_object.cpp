#include "loop/loopkeeper_object.hpp"

#include "loop/python_forward_kinematics.hpp"

#include <array>
#include <thread>

namespace py = pybind11;

namespace calvix {
namespace {

constexpr int generations = 3;  // CPython 3.11's

// Collections as the gc.callbacks hook hears them, under the interpreter lock; collections never
// overlap, so one record serves every thread. It also counts the ended collections of each generation
// as gc.get_stats() does, without calling it in every collection: a collection whose "stop" goes
// unheard (a finalizer emptied gc.callbacks) shows as ended there all the same.
struct HeardCollections {
    bool running = false;
    std::thread::id thread;
    int generation = -1;
    bool counted = false;  // `ended` holds the interpreter's counts; read again at the next start if not
    std::array<Py_ssize_t, generations> ended{};
};
HeardCollections heard;

// Kept for good, as nothing may release them once the interpreter has gone: gc.get_stats, the hook,
// and the list the collector calls it from (gc.callbacks as it was when the hook went in).
PyObject* collectionStats = nullptr;
PyObject* hook = nullptr;
PyObject* collectorCallbacks = nullptr;

bool hookInCallbacks() {
    if (collectorCallbacks == nullptr || !PyList_Check(collectorCallbacks)) {
        return false;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(collectorCallbacks); ++i) {
        if (PyList_GET_ITEM(collectorCallbacks, i) == hook) {
            return true;
        }
    }
    return false;
}

// The interpreter's counts of ended collections; false when they cannot be read. A deallocation may
// ask while a Python error is pending: that error stays as it was.
bool readEndedCollections(std::array<Py_ssize_t, generations>& ended) {
    const py::error_scope pending;
    bool read = false;
    if (PyObject* stats = PyObject_CallNoArgs(collectionStats)) {
        read = PyList_Check(stats) && PyList_GET_SIZE(stats) == generations;
        for (int generation = 0; read && generation < generations; ++generation) {
            PyObject* counts = PyList_GET_ITEM(stats, generation);
            PyObject* count = PyDict_Check(counts) ? PyDict_GetItemString(counts, "collections") : nullptr;
            ended[generation] = count != nullptr ? PyLong_AsSsize_t(count) : -1;
            read = ended[generation] >= 0;
        }
        Py_DECREF(stats);
    }
    PyErr_Clear();
    return read;
}

int generationOf(PyObject* info) {
    PyObject* generation = PyDict_Check(info) ? PyDict_GetItemString(info, "generation") : nullptr;
    const long value = generation != nullptr ? PyLong_AsLong(generation) : -1;
    PyErr_Clear();
    return value >= 0 && value < generations ? static_cast<int>(value) : -1;
}

// The gc.callbacks hook, a plain C function: it runs twice in every collection of the process.
PyObject* noteCollection(PyObject* /*self*/, PyObject* const* args, Py_ssize_t count) {
    if (count != 2) {
        PyErr_SetString(PyExc_TypeError, "expected the phase and the information of a collection");
        return nullptr;
    }
    const int generation = generationOf(args[1]);
    if (PyUnicode_Check(args[0]) && PyUnicode_CompareWithASCIIString(args[0], "start") == 0) {
        if (!heard.counted) {
            heard.counted = readEndedCollections(heard.ended);
        } else if (heard.running && heard.generation >= 0) {
            ++heard.ended[heard.generation];  // the previous collection ended unheard
        }
        heard.running = true;
        heard.thread = std::this_thread::get_id();
        heard.generation = generation;
    } else {
        if (heard.counted && generation >= 0) {
            ++heard.ended[generation];
        }
        heard.running = false;
    }
    Py_RETURN_NONE;
}

PyMethodDef collectionHook = {"note_collection",
                              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(noteCollection)),
                              METH_FASTCALL, nullptr};

// True while this thread runs a garbage collection, which may hold any lock of this thread's.
bool insideGarbageCollection() {
    if (!heard.running || heard.thread != std::this_thread::get_id()) {
        return false;
    }
    std::array<Py_ssize_t, generations> ended{};
    if (!heard.counted || heard.generation < 0 || !readEndedCollections(ended) ||
        ended[heard.generation] == heard.ended[heard.generation]) {
        return true;
    }
    // The interpreter has ended more collections than the hook heard: this one ended unheard, the
    // hook having left gc.callbacks during it, or others did before it started, while the hook was
    // out (and it is back now). The counts are read again as the next collection starts.
    heard.counted = false;
    heard.running = hookInCallbacks();
    return heard.running;
}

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
    const py::module_ gc = py::module_::import("gc");
    collectionStats = py::object(gc.attr("get_stats")).release().ptr();
    heard.counted = readEndedCollections(heard.ended);
    auto callbacks = py::object(gc.attr("callbacks"));
    auto function = py::reinterpret_steal<py::object>(PyCFunction_New(&collectionHook, nullptr));
    if (!function) {
        throw py::error_already_set();
    }
    callbacks.attr("append")(function);
    hook = function.release().ptr();
    collectorCallbacks = callbacks.release().ptr();
}

bool mayWaitForLoopThreads() { return !Loopkeeper::onAnyLoopThread() && !insideGarbageCollection(); }

}  // namespace calvix
