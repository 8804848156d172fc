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

// From module initialisation on, tells the collections each thread runs (gc.callbacks), which the
// interpreter's last collections at exit do not report.
void trackGarbageCollections();

// The one rule for every call that could wait for a loop thread (a stop, the join before a manager
// goes): it may wait only outside a garbage collection, which may hold any lock of this thread's that
// a loop's callable needs, and off the loop threads, where the thread waited for may be this one or one
// waiting for it. Interpreter lock held.
bool mayWaitForLoopThreads();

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
