// Native stand-ins for the control loop's tests (failure paths, call counts) and its timing benchmark.
#include "core/clocks.hpp"
#include "core/ctrlbase.hpp"
#include "core/linkbase.hpp"
#include "core/numpy_conversions.hpp"
#include "loop/loopkeeper.hpp"

#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;
using calvix::Robostate;
using calvix::communication_interfaces::Linkbase;
using calvix::controllers::Ctrlbase;

namespace calvix::loop_test_doubles {

// A robot that holds every commanded position, counts calls and fails on request.
class ProbeLink : public Linkbase {
public:
    // How a read may be told to fail: none returns the state, standard throws std::runtime_error
    // carrying the stored message, and unknown throws an int, so a caller's handling of errors
    // outside std::exception gets exercised too.
    enum class Failure { none, standard, unknown };

    // The state is sized to the joint count and starts at zeros, then current and target positions
    // both take the given joints, so the first read reports the robot at rest where it was placed.
    ProbeLink(const Eigen::VectorXd& joint_positions, std::vector<std::string> supported)
        : state_(Robostate::zeros(joint_positions.size())) {
        state_.joint_positions = joint_positions;
        state_.target_joint_positions = joint_positions;
        supportedCommandTypes_ = std::move(supported);
    }

    Robostate read() override {
        // Counted before the lock and before the failure check, so a read that throws still
        // counts: after fail_reads, reads keeps rising with every attempt.
        ++reads;
        std::lock_guard<std::mutex> lock(mutex_);
        if (readFailure_ == Failure::standard) {
            throw std::runtime_error(readMessage_);
        }
        if (readFailure_ == Failure::unknown) {
            throw 42;  // not a std::exception
        }
        // A copy taken under the lock, so a write on another thread never shows half applied.
        return state_;
    }

    void write(const Eigen::VectorXd& command) override {
        ++writes;
        std::lock_guard<std::mutex> lock(mutex_);
        // Current and target both become the command, so the next read reports exactly what was
        // written and the robot never lags.
        state_.joint_positions = command;
        state_.target_joint_positions = command;
    }

    void shutdown() override {
        // Counted even when it then throws; an empty message lets shutdown return normally.
        ++shutdowns;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!shutdownMessage_.empty()) {
            throw std::runtime_error(shutdownMessage_);
        }
    }

    // The message matters only for Failure::standard; the bindings pass an empty one for the other
    // two modes.
    void failReads(Failure failure, std::string message) {
        std::lock_guard<std::mutex> lock(mutex_);
        readFailure_ = failure;
        readMessage_ = std::move(message);
    }

    void failShutdowns(std::string message) {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdownMessage_ = std::move(message);
    }

    // Atomic so Python can read the counts while the loop thread raises them, without taking
    // mutex_.
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> shutdowns{0};

private:
    std::mutex mutex_;
    Robostate state_;
    Failure readFailure_ = Failure::none;
    std::string readMessage_;
    std::string shutdownMessage_;
};

// A controller of any command type that commands the positions it reads, or fails on request.
class ProbeCtrl : public Ctrlbase {
public:
    // The one given type is both the only supported and the chosen command type, so any type name
    // gives a controller that matches it.
    explicit ProbeCtrl(const std::string& command_type) : Ctrlbase(0.0) {
        supportedCommandTypes_ = {command_type};
        commandType_ = command_type;
    }

    // Echoes the positions it reads and ignores the time argument; paired with ProbeLink, whose
    // writes become its next reads, the robot stays where it is.
    std::optional<Eigen::VectorXd> computeControlCommand(const Robostate& state, double) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_.empty()) {
            throw std::runtime_error(failure_);
        }
        return state.joint_positions;
    }

    // Counts calls only; there is no latched state to release.
    void releaseLatchedState() override { ++releases; }

    void failComputes(std::string message) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::move(message);
    }

    std::atomic<int> releases{0};

private:
    std::mutex mutex_;
    std::string failure_;
};

// Passes everything to another interface and notes the steady-clock time when each read begins
// and each write ends, so a benchmark sees every tick without touching the loop.
class TimingTap : public Linkbase {
public:
    // The command types are copied once, so later changes on the inner interface are not seen;
    // reserving both vectors lets note store up to capacity entries without reallocating, e.g.
    // capacity 1000 records the first 1000 ticks and drops the rest.
    TimingTap(std::shared_ptr<Linkbase> inner, std::size_t capacity) : inner_(std::move(inner)) {
        supportedCommandTypes_ = inner_->supportedCommandTypes();
        commandType_ = inner_->commandType();
        readTimes_.reserve(capacity);
        writeTimes_.reserve(capacity);
    }

    Robostate read() override {
        // Noted before the inner read, so a read that throws still leaves its time.
        note(readTimes_);
        return inner_->read();
    }

    void write(const Eigen::VectorXd& command) override {
        inner_->write(command);
        // Noted only after the inner write returns; a write that throws leaves no time.
        note(writeTimes_);
    }

    void shutdown() override { inner_->shutdown(); }

    // Seconds on the steady clock; read only while no loop drives the tap.
    std::vector<double> readTimes() const { return readTimes_; }
    std::vector<double> writeTimes() const { return writeTimes_; }

private:
    static void note(std::vector<double>& times) {
        if (times.size() < times.capacity()) {  // never allocate inside a tick
            times.push_back(calvix::steadyNowSeconds());
        }
    }

    std::shared_ptr<Linkbase> inner_;
    std::vector<double> readTimes_;
    std::vector<double> writeTimes_;
};

// A known answer for checks: joints [1, 2] give the pose [2, 4].
Eigen::VectorXd nativePose(const Eigen::VectorXd& joints) { return 2.0 * joints; }

}  // namespace calvix::loop_test_doubles

PYBIND11_MODULE(_loop_test_doubles, m) {
    using namespace calvix::loop_test_doubles;
    m.doc() = "Test doubles for the control loop.";
    // The base classes' modules are imported first so pybind11 has Linkbase, Ctrlbase and
    // Loopkeeper registered before the classes below name them as bases.
    py::module_::import("vorenta.calvix.controllers.ctrlbase");
    py::module_::import("vorenta.calvix.communication_interfaces.linkbase");
    py::module_::import("vorenta.calvix.loopkeeper");

    // Held by std::shared_ptr so the loop and Python can share one object; each counter property
    // loads its atomic.
    py::class_<ProbeLink, Linkbase, std::shared_ptr<ProbeLink>>(m, "ProbeLink")
        .def(py::init<const Eigen::VectorXd&, std::vector<std::string>>(), py::arg("joint_positions"),
             py::arg("supported_command_types") = std::vector<std::string>{"position"})
        .def_property_readonly("reads", [](const ProbeLink& link) { return link.reads.load(); })
        .def_property_readonly("writes", [](const ProbeLink& link) { return link.writes.load(); })
        .def_property_readonly("shutdowns", [](const ProbeLink& link) { return link.shutdowns.load(); })
        .def("fail_reads", [](ProbeLink& link, std::string message) {
            link.failReads(ProbeLink::Failure::standard, std::move(message));
        })
        .def("fail_reads_unknown", [](ProbeLink& link) { link.failReads(ProbeLink::Failure::unknown, ""); })
        .def("heal_reads", [](ProbeLink& link) { link.failReads(ProbeLink::Failure::none, ""); })
        .def("fail_shutdowns", &ProbeLink::failShutdowns);

    py::class_<ProbeCtrl, Ctrlbase, std::shared_ptr<ProbeCtrl>>(m, "ProbeCtrl")
        .def(py::init<const std::string&>(), py::arg("command_type") = "position")
        .def_property_readonly("releases", [](const ProbeCtrl& ctrl) { return ctrl.releases.load(); })
        .def("fail_computes", &ProbeCtrl::failComputes);

    py::class_<TimingTap, Linkbase, std::shared_ptr<TimingTap>>(m, "TimingTap")
        .def(py::init<std::shared_ptr<Linkbase>, std::size_t>(), py::arg("inner").none(false), py::arg("capacity"))
        .def("read_times", &TimingTap::readTimes)
        .def("write_times", &TimingTap::writeTimes);

    // Bound from a plain function of the callable's exact type, so the loop calls it directly.
    m.def("native_pose", &nativePose);

    // Python refuses None before native code runs; this reaches the native check.
    m.def("set_null_communication_interface",
          [](calvix::Loopkeeper& loop) { loop.setCommunicationInterface(nullptr); });
    calvix::bindings::prepareNumpyConversions();
}
