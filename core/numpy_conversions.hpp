#pragma once

#include <pybind11/numpy.h>

namespace calvix::bindings {

// pybind11 sets up its NumPy access once per module, at the module's first array conversion, and
// lets go of the interpreter lock inside that set-up: a thread whose first conversion races the
// interpreter's exit would come back on a freed thread state. Called while the module is imported,
// where the importing thread holds the lock and nothing races it.
inline void prepareNumpyConversions() { pybind11::detail::npy_api::get(); }

}  // namespace calvix::bindings
