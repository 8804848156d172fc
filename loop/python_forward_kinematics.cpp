#include "loop/python_forward_kinematics.hpp"

#include "core/collectable_callable.hpp"
#include "core/released_interpreter_lock.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace py = pybind11;

namespace calvix {
namespace {

thread_local bool releaseOnReturn = false;

// Once the interpreter starts finalising, a loop thread waiting for its lock inside Python code is
// unwound by CPython, and pybind11's cleanup on the way out releases a lock the thread does not
// hold, which corrupts the main thread's state. At exit, before finalising, the gate therefore
// closes: calls under way finish, and no loop thread enters Python again.
class InterpreterExitGate {
public:
    bool enter() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            return false;
        }
        ++inside_;
        return true;
    }

    void leave() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--inside_ == 0) {
            drained_.notify_all();
        }
    }

    // Runs at exit on the main thread; the calls under way need the interpreter lock to finish. Like
    // Python's own wait for its threads there, Ctrl-C ends the wait and the exit goes on: the gate
    // stays closed, and the calls still under way are left to the end of the process.
    void closeAndDrain() {
        // Signals are handled with the interpreter lock held, so the wait comes back for them.
        constexpr auto signalCheckInterval = std::chrono::milliseconds(50);
        for (;;) {
            {
                const ReleasedInterpreterLock unlocked;
                std::unique_lock<std::mutex> lock(mutex_);
                closed_ = true;
                if (drained_.wait_for(lock, signalCheckInterval, [this] { return inside_ == 0; })) {
                    return;
                }
            }
            if (PyErr_CheckSignals() != 0) {
                callsLeft_ = true;
                throw py::error_already_set();
            }
        }
    }

    // True once the exit has stopped waiting for the calls under way.
    bool callsLeft() const { return callsLeft_; }

    // Called with the interpreter lock held, which guards `registered_`.
    void closeAtExit() {
        if (!registered_) {
            // Named for the line Python prints when Ctrl-C ends the wait.
            py::module_::import("atexit").attr("register")(
                py::cpp_function([this] { closeAndDrain(); }, py::name("wait_for_forward_kinematics_calls")));
            registered_ = true;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable drained_;
    int inside_ = 0;
    bool closed_ = false;
    bool registered_ = false;
    std::atomic<bool> callsLeft_{false};
};

// Never destroyed: loop threads may still ask it after the module's statics are gone.
InterpreterExitGate& exitGate() {
    static auto* gate = new InterpreterExitGate();
    return *gate;
}

// Keeps a loop thread's place in the gate from before it takes the interpreter lock until after it
// has released it.
class InsideGate {
public:
    InsideGate() {
        if (!exitGate().enter()) {
            throw std::runtime_error("The interpreter is exiting");
        }
    }
    ~InsideGate() { exitGate().leave(); }
    InsideGate(const InsideGate&) = delete;
    InsideGate& operator=(const InsideGate&) = delete;
};

// Owns the converted callable and the thread state of the loop thread that calls it; its members
// run with the interpreter lock held, which serialises them, except the early test for a callable
// let go, which reads an atomic flag.
class LoopThreadCallable {
public:
    explicit LoopThreadCallable(Loopkeeper::ForwardKinematics callable) : callable_(std::move(callable)) {}

    ~LoopThreadCallable() {
        if (!callable_ && kept_ == nullptr) {
            return;  // already let go on its loop thread, which may be ending without the interpreter
        }
        if (PyGILState_Check()) {  // a Python deallocation
            forgetThreadState();
            drop();
            return;
        }
        // A loop thread destroying its manager, which was dropped on another loop's thread.
        if (!exitGate().enter()) {
            // The interpreter is exiting and must not be entered again: the object stays with it.
            new Loopkeeper::ForwardKinematics(std::move(callable_));
            return;
        }
        {
            py::gil_scoped_acquire lock;
            if (kept_ == PyThreadState_Get()) {
                letGo(lock);
            } else {
                forgetThreadState();
                drop();
            }
        }
        exitGate().leave();
    }

    Eigen::VectorXd operator()(const Eigen::VectorXd& joints) {
        if (released_) {
            throw std::bad_function_call();
        }
        const InsideGate inside;
        py::gil_scoped_acquire lock;
        if (!callable_) {
            throw std::bad_function_call();  // let go while this thread waited for the lock
        }
        keepThreadState(lock);
        std::optional<Eigen::VectorXd> pose;
        std::string failure;
        calling_ = true;
        try {
            pose = callable_(joints);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        calling_ = false;
        // Dropping the object may free the manager's owner, which then hands the manager to this thread.
        if (releaseRequested_) {
            drop();
        }
        if (releaseOnReturn) {
            letGo(lock);
        }
        if (!pose) {
            throw std::runtime_error(failure);
        }
        return std::move(*pose);
    }

    bool calling() const { return calling_; }

    int traverse(visitproc visit, void* arg) const {
        return PythonFunction::visit(callable_, visit, arg);
    }

    // A call under way may have given the interpreter lock up inside Python: it keeps its object
    // until it returns.
    void release() {
        if (calling_) {
            releaseRequested_ = true;
        } else {
            drop();
        }
    }

private:
    using PythonFunction = bindings::CollectableCallable<Eigen::VectorXd, const Eigen::VectorXd&>;

    // The object goes last: its deallocation may run Python code that comes back here.
    void drop() {
        released_ = true;
        releaseRequested_ = false;
        Loopkeeper::ForwardKinematics dropped;
        dropped.swap(callable_);
    }

    // Drops the Python object, and this thread's state once `lock` releases the interpreter lock.
    void letGo(py::gil_scoped_acquire& lock) {
        releaseOnReturn = false;
        drop();
        lock.dec_ref();
        kept_ = nullptr;
    }

    void keepThreadState(py::gil_scoped_acquire& lock) {
        PyThreadState* current = PyThreadState_Get();
        if (current == kept_) {
            return;
        }
        // A new loop thread: the previous one was joined before it started.
        forgetThreadState();
        lock.inc_ref();
        kept_ = current;
    }

    void forgetThreadState() {
        // At interpreter exit CPython has already deleted the states of all other threads.
        if (kept_ != nullptr && kept_ != PyThreadState_Get() && !_Py_IsFinalizing()) {
            PyThreadState_Clear(kept_);
            PyThreadState_Delete(kept_);
        }
        kept_ = nullptr;
    }

    Loopkeeper::ForwardKinematics callable_;
    PyThreadState* kept_ = nullptr;
    bool calling_ = false;
    bool releaseRequested_ = false;
    std::atomic<bool> released_{false};
};

// What the loop holds for a Python callable; the collector's hooks find the callable through it.
struct LoopThreadFunction {
    std::shared_ptr<LoopThreadCallable> callable;

    Eigen::VectorXd operator()(const Eigen::VectorXd& joints) const { return (*callable)(joints); }
};

LoopThreadCallable* pythonCallableOf(const Loopkeeper::ForwardKinematics& function) {
    const auto* adapted = function.target<LoopThreadFunction>();
    return adapted == nullptr ? nullptr : adapted->callable.get();
}

}  // namespace

void releaseRunningCallableOnReturn() { releaseOnReturn = true; }

Loopkeeper::ForwardKinematics adaptForLoopThread(Loopkeeper::ForwardKinematics converted) {
    using NativeFunction = Eigen::VectorXd (*)(const Eigen::VectorXd&);
    if (!converted || converted.target<NativeFunction>() != nullptr) {
        return converted;
    }
    exitGate().closeAtExit();
    return LoopThreadFunction{std::make_shared<LoopThreadCallable>(std::move(converted))};
}

int traversePythonCallable(const Loopkeeper::ForwardKinematics& function, visitproc visit, void* arg) {
    const LoopThreadCallable* callable = pythonCallableOf(function);
    return callable == nullptr ? 0 : callable->traverse(visit, arg);
}

bool callLeftByExit(const Loopkeeper::ForwardKinematics& function) {
    const LoopThreadCallable* callable = pythonCallableOf(function);
    return callable != nullptr && callable->calling() && exitGate().callsLeft();
}

void releasePythonCallable(const Loopkeeper::ForwardKinematics& function) {
    if (LoopThreadCallable* callable = pythonCallableOf(function)) {
        callable->release();
    }
}

}  // namespace calvix
