#pragma once

#include "loop/loopkeeper.hpp"

#include <pybind11/pybind11.h>

namespace calvix {

// The manager a Python `Loopkeeper` object holds, or null while it holds none: a subclass whose
// __init__ skipped super().__init__() still has its __del__ run, and the collector may meet an
// object before its __init__; pybind11 would hand either uninitialised memory. Interpreter lock held.
Loopkeeper* heldLoopkeeper(pybind11::handle self);

// Setup of the Python type (for pybind11::custom_type_setup): loops take part in garbage
// collection, so a cycle through a loop's forward-kinematics callable, such as a bound method of the
// loop's owner, is collected.
void collectLoopkeeperCycles(PyHeapTypeObject* heapType);

// Once __del__ is bound: Python runs it as a finalizer for instances of Python subclasses only, so a
// collected `Loopkeeper` shuts nothing down, as when its last reference goes.
void finalizeSubclassesOnly(pybind11::handle type);

// From module initialisation on, tells the collections this thread runs (gc.callbacks), which the
// interpreter's last collections at exit do not report.
void trackGarbageCollections();

// True while this thread runs a garbage collection, which may hold any lock of this thread's: it must
// never wait for a loop thread, whose callable may need one of them.
bool insideGarbageCollection();

// A `self` argument that may hold no manager; `loop` is null then.
struct HeldLoopkeeper {
    Loopkeeper* loop = nullptr;
};

}  // namespace calvix

namespace pybind11::detail {

template <>
struct type_caster<calvix::HeldLoopkeeper> {
    PYBIND11_TYPE_CASTER(calvix::HeldLoopkeeper, const_name<calvix::Loopkeeper>());

    bool load(handle source, bool /*convert*/) {
        if (!isinstance<calvix::Loopkeeper>(source)) {
            return false;
        }
        value.loop = calvix::heldLoopkeeper(source);
        return true;
    }
};

}  // namespace pybind11::detail
