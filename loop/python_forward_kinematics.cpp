#include "loop/python_forward_kinematics.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace py = pybind11;

namespace calvix {
namespace {

thread_local bool releaseOnReturn = false;

// Owns the converted callable and the thread state of the loop thread that calls it; every member
// runs with the interpreter lock held, which serialises them.
class LoopThreadCallable {
public:
    explicit LoopThreadCallable(Loopkeeper::ForwardKinematics callable) : callable_(std::move(callable)) {}

    ~LoopThreadCallable() {
        if (!callable_ && kept_ == nullptr) {
            return;  // already let go on its loop thread, which may be ending without the interpreter
        }
        py::gil_scoped_acquire lock;
        forgetThreadState();
        callable_ = nullptr;
    }

    Eigen::VectorXd operator()(const Eigen::VectorXd& joints) {
        if (!callable_) {
            throw std::bad_function_call();
        }
        py::gil_scoped_acquire lock;
        keepThreadState(lock);
        std::optional<Eigen::VectorXd> pose;
        std::string failure;
        try {
            pose = callable_(joints);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (releaseOnReturn) {
            letGo(lock);
        }
        if (!pose) {
            throw std::runtime_error(failure);
        }
        return std::move(*pose);
    }

private:
    // Drops the Python object, and this thread's state once `lock` releases the interpreter lock.
    void letGo(py::gil_scoped_acquire& lock) {
        releaseOnReturn = false;
        callable_ = nullptr;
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
};

}  // namespace

void releaseRunningCallableOnReturn() { releaseOnReturn = true; }

Loopkeeper::ForwardKinematics adaptForLoopThread(Loopkeeper::ForwardKinematics converted) {
    using NativeFunction = Eigen::VectorXd (*)(const Eigen::VectorXd&);
    if (!converted || converted.target<NativeFunction>() != nullptr) {
        return converted;
    }
    auto callable = std::make_shared<LoopThreadCallable>(std::move(converted));
    return [callable](const Eigen::VectorXd& joints) { return (*callable)(joints); };
}

}  // namespace calvix
