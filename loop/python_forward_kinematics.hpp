#pragma once

#include "loop/loopkeeper.hpp"

#include <pybind11/pybind11.h>

namespace calvix {

// Adapts a forward-kinematics function converted from a Python callable to the loop thread: Python
// errors become plain native errors while the interpreter lock is still held, and each loop thread
// keeps one interpreter thread state for its whole run instead of building one per call.
// A natively bound function and the empty function pass unchanged.
Loopkeeper::ForwardKinematics adaptForLoopThread(Loopkeeper::ForwardKinematics converted);

// For a manager destroyed from inside the callable running on this loop thread: as soon as that
// call returns, while it still holds the interpreter lock, the callable lets its Python object and
// the thread's interpreter state go, so the thread can end and destroy the manager without Python.
void releaseRunningCallableOnReturn();

// For the garbage collector, with the interpreter lock held: visits the Python object that a
// function adapted above holds, if any.
int traversePythonCallable(const Loopkeeper::ForwardKinematics& function, visitproc visit, void* arg);

// With the interpreter lock held: whether the exit stopped waiting (Ctrl-C) for a call of the function
// adapted above that is still under way on its loop thread. That thread may never come back, so
// nothing may wait for it or free what it uses.
bool callLeftByExit(const Loopkeeper::ForwardKinematics& function);

// With the interpreter lock held: lets go of the Python object that a function adapted above holds,
// at once, or, while its loop thread is inside a call of it, as soon as that call returns.
void releasePythonCallable(const Loopkeeper::ForwardKinematics& function);

}  // namespace calvix
