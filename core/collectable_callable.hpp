#pragma once

// A Python callable held inside a std::function where the garbage collector can reach it. pybind11's
// own conversion of a callable to a std::function hides the reference it keeps, so a cycle that runs
// through the native object (an owner holding the object that holds the owner's bound method) is
// never collected. Binding code only.

#include "core/released_interpreter_lock.hpp"

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include <functional>
#include <optional>
#include <utility>

namespace calvix::bindings {

// Calls a Python callable with the interpreter lock and converts its arguments and result as pybind11's
// wrapper of callables does, keeping the reference where visit() finds it.
template <typename Return, typename... Args>
class CollectableCallable {
public:
    using Function = std::function<Return(Args...)>;

    explicit CollectableCallable(pybind11::object callable) : callable_(std::move(callable)) {}
    // A std::function may copy or destroy its target wherever it is, so the reference count is only
    // touched under the interpreter lock.
    CollectableCallable(const CollectableCallable& other) {
        pybind11::gil_scoped_acquire gil;
        callable_ = other.callable_;
    }
    CollectableCallable(CollectableCallable&&) noexcept = default;
    CollectableCallable& operator=(const CollectableCallable&) = delete;
    CollectableCallable& operator=(CollectableCallable&&) = delete;
    ~CollectableCallable() {
        if (callable_) {
            pybind11::gil_scoped_acquire gil;
            pybind11::object released = std::move(callable_);
        }
    }

    Return operator()(Args... args) const {
        // Callers that hold the lock already (Cartpath.generate, the loop's adapter) take no second hold.
        if (PyGILState_Check()) {
            return call(std::forward<Args>(args)...);
        }
        pybind11::gil_scoped_acquire gil;
        return call(std::forward<Args>(args)...);
    }

    // The tp_traverse step for a function that may hold a Python callable.
    static int visit(const Function& function, visitproc visit, void* arg) {
        if (const auto* held = function.template target<CollectableCallable>()) {
            Py_VISIT(held->callable_.ptr());
        }
        return 0;
    }

private:
    // With the interpreter lock held. The Python code may give the lock up and ask for it back, and at
    // exit CPython may end the thread right there: what this call holds then stays with the process.
    Return call(Args... args) const {
        using Arguments = pybind11::detail::unpacking_collector<pybind11::return_value_policy::automatic_reference>;
        std::optional<Arguments> arguments;
        pybind11::object result;
        return stopIfEndedAtExit([&] {
            arguments.emplace(std::forward<Args>(args)...);  // converted as pybind11's wrapper converts them
            result = arguments->call(callable_.ptr());
            return std::move(result).template cast<Return>();
        });
    }

    pybind11::object callable_;
};

// Argument type that converts exactly as pybind11 converts to Function (None gives an empty function,
// a natively bound stateless function of the same signature is called directly, anything else not
// callable is refused), except that a Python callable is held by a CollectableCallable.
template <typename Return, typename... Args>
struct CollectableFunction {
    std::function<Return(Args...)> function;
};

}  // namespace calvix::bindings

namespace pybind11::detail {

template <typename Return, typename... Args>
struct type_caster<calvix::bindings::CollectableFunction<Return, Args...>> {
    using Function = std::function<Return(Args...)>;
    using Argument = calvix::bindings::CollectableFunction<Return, Args...>;
    PYBIND11_TYPE_CASTER(Argument, make_caster<Function>::name);

    bool load(handle src, bool convert) {
        make_caster<Function> plain;
        if (!plain.load(src, convert)) {
            return false;
        }
        auto& loaded = static_cast<Function&>(plain);
        if (!loaded || loaded.template target<Return (*)(Args...)>() != nullptr) {
            value.function = std::move(loaded);
        } else {
            value.function =
                calvix::bindings::CollectableCallable<Return, Args...>(reinterpret_borrow<object>(src));
        }
        return true;
    }
};

}  // namespace pybind11::detail
