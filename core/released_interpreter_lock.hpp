#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cxxabi.h>
#include <thread>

namespace calvix {

// For a thread that CPython is ending at interpreter exit: it never returns into Python and waits
// for the process to end, which the interpreter is about to do.
[[noreturn]] inline void waitForProcessEnd() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Releases the interpreter lock for a native call and takes it back after, like pybind11's
// gil_scoped_release, but lets a thread end quietly when the interpreter exits meanwhile.
//
// At exit CPython 3.11 ends any thread but the exiting one that asks for the lock back, by
// pthread_exit. Its forced unwind would meet non-throwing frames on the way (pybind11's own guard,
// deallocation) and call std::terminate, so it stops here instead: the thread never returns into
// Python and waits for the process to end, which the interpreter is about to do.
class ReleasedInterpreterLock {
public:
    ReleasedInterpreterLock() : state_(PyEval_SaveThread()) {}

    ~ReleasedInterpreterLock() {
        try {
            PyEval_RestoreThread(state_);
        } catch (abi::__forced_unwind&) {
            waitForProcessEnd();
        }
    }

    ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
    ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

private:
    PyThreadState* state_;
};

// Runs `call` with the interpreter lock released: arguments are converted before and the result
// after, with the lock held.
template <typename Call>
auto withoutInterpreterLock(Call&& call) {
    ReleasedInterpreterLock unlocked;
    return call();
}

}  // namespace calvix
