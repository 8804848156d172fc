#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cxxabi.h>
#include <thread>

namespace calvix {

// At exit CPython 3.11 ends any thread but the exiting one that asks for the interpreter lock back,
// by pthread_exit. Runs `call`; a thread ended inside it stops here instead of unwinding further,
// and waits for the process to end, which the interpreter is about to do: it never returns into
// Python, and nothing between here and where it was ended is cleaned up without the lock.
// The forced unwind carries no exception object: its handler binds a null reference, never read.
template <typename Call>
__attribute__((no_sanitize("null"))) decltype(auto) stopIfEndedAtExit(Call&& call) {
    try {
        return call();
    } catch (abi::__forced_unwind&) {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    }
}

// Releases the interpreter lock for a native call and takes it back after, like pybind11's
// gil_scoped_release, but lets a thread end quietly when the interpreter exits meanwhile: the
// forced unwind would meet non-throwing frames on the way (pybind11's own guard, deallocation) and
// call std::terminate, so it stops here.
class ReleasedInterpreterLock {
public:
    ReleasedInterpreterLock() : state_(PyEval_SaveThread()) {}

    ~ReleasedInterpreterLock() {
        stopIfEndedAtExit([this] { PyEval_RestoreThread(state_); });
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
