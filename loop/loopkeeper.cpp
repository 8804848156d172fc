#include "loop/loopkeeper.hpp"

#include "core/clocks.hpp"

#include <iostream>
#include <stdexcept>
#include <utility>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace calvix {

using communication_interfaces::Linkbase;
using controllers::Ctrlbase;

namespace {

// The manager whose loop runs on this thread, if any. A stop asked on a loop thread never joins: the
// thread to join may be this one, or one that is joining this one back.
thread_local const Loopkeeper* currentLoop = nullptr;

// Sets `type` on `link` when its supported list holds it exactly; otherwise refuses with `refusal`.
void pairCommandType(Linkbase& link, const std::string& type, const char* refusal) {
    if (!link.supportsCommandType(type)) {
        throw std::invalid_argument(refusal + type + " from given controller");
    }
    link.setCommandType(type);
}

}  // namespace

Loopkeeper::Loopkeeper(double hz) : hz_(hz), period_(1.0 / hz) {}

Loopkeeper::~Loopkeeper() { joinLoopThread(); }

void Loopkeeper::setController(std::shared_ptr<Ctrlbase> controller) {
    if (!controller) {
        std::lock_guard<std::mutex> lock(swapMutex_);
        pendingController_ = std::shared_ptr<Ctrlbase>();
        return;
    }
    const std::string type = controller->commandType();
    std::lock_guard<std::mutex> lock(swapMutex_);
    const auto& target = pendingCommunicationInterface_ ? *pendingCommunicationInterface_ : communicationInterface_;
    if (target) {
        pairCommandType(*target, type, "Interface does not support command type ");
    }
    pendingController_ = std::move(controller);
}

void Loopkeeper::setCommunicationInterface(std::shared_ptr<Linkbase> communicationInterface) {
    if (!communicationInterface) {
        throw std::invalid_argument("Communication interface must not be null");
    }
    std::lock_guard<std::mutex> lock(swapMutex_);
    const auto& controller = pendingController_ ? *pendingController_ : controller_;
    if (controller) {
        const std::string type = controller->commandType();
        pairCommandType(*communicationInterface, type, "Communication interface does not support command type ");
    }
    pendingCommunicationInterface_ = std::move(communicationInterface);
}

void Loopkeeper::setSharedState(std::shared_ptr<SharedRobostate> sharedState) {
    if (running_) {
        throw std::runtime_error(
            "The shared robot state cannot be set while the control loop is running. Set it before start_loop().");
    }
    sharedState_ = std::move(sharedState);
}

void Loopkeeper::setForwardKinematics(ForwardKinematics forwardKinematics) {
    if (running_) {
        throw std::runtime_error(
            "Forward kinematics cannot be set while the control loop is running. Set it before start_loop().");
    }
    forwardKinematics_ = std::move(forwardKinematics);
}

void Loopkeeper::startLoop() {
    // A tick is under way on this very thread, so the loop is running.
    if (onLoopThread()) {
        return;
    }
    // Whoever holds the lifecycle may be joining a loop thread, perhaps this one, or one that waits
    // for this one's lifecycle in turn: a loop thread never waits for it.
    std::unique_lock<std::mutex> lifecycle(lifecycleMutex_, std::defer_lock);
    if (currentLoop == nullptr) {
        lifecycle.lock();
    } else if (!lifecycle.try_lock()) {
        throw std::runtime_error(
            "The control loop is being started or stopped by another thread; start_loop() on a loop thread "
            "does not wait for it.");
    }
    if (running_) {
        return;
    }
    std::shared_ptr<Linkbase> displaced;  // dropped without shutdown, after the swap lock
    bool configured = false;
    {
        std::lock_guard<std::mutex> lock(swapMutex_);
        displaced = applyPendingSwaps_();
        configured = communicationInterface_ != nullptr;
    }
    if (!configured) {
        throw std::runtime_error("Communication interface has not been configured");
    }
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_.clear();
    }
    // A loop that ended by itself has already cleared running_ as its last action.
    if (loopThread_.joinable()) {
        loopThread_.join();
    }
    abandoned_ = false;
    running_ = true;
    setThreadActive_(true);
    try {
        loopThread_ = std::thread(&Loopkeeper::runLoopThread_, this);
    } catch (...) {
        setThreadActive_(false);
        running_ = false;
        throw;
    }
}

void Loopkeeper::stopLoop() {
    // The loop ends after its tick; the next stop from a thread that can join shuts the interface down.
    if (currentLoop != nullptr) {
        requestStop_();
        return;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    if (!running_ && !loopThread_.joinable()) {
        return;
    }
    requestStop_();
    if (loopThread_.joinable()) {
        loopThread_.join();
    }
    running_ = false;
    // A stop that did not wait left the shutdown to the loop thread, which has done it by now.
    bool shutDownAlready = false;
    {
        std::lock_guard<std::mutex> lock(handOverMutex_);
        shutDownAlready = std::exchange(shutDownByLoopThread_, false);
    }
    if (!shutDownAlready) {
        shutDownInterface_();
    }
}

void Loopkeeper::joinLoopThread() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    if (loopThread_.joinable()) {
        requestStop_();
        loopThread_.join();
    }
}

void Loopkeeper::abandonLoop() {
    abandoned_ = true;
    requestStop_();
}

void Loopkeeper::stopLoopWithoutWaiting() {
    if (currentLoop != nullptr) {
        stopLoop();  // only requests the stop there
        return;
    }
    {
        std::lock_guard<std::mutex> lock(handOverMutex_);
        if (threadActive_) {
            shutDownByLoopThread_ = true;
            abandonLoop();
            return;
        }
    }
    stopLoop();
}

bool Loopkeeper::deferDestructionToLoopThread() {
    std::lock_guard<std::mutex> lock(handOverMutex_);
    if (!threadActive_) {
        return false;
    }
    destroyedByLoopThread_ = true;
    abandonLoop();
    return true;
}

bool Loopkeeper::onLoopThread() const { return currentLoop == this; }

bool Loopkeeper::onAnyLoopThread() { return currentLoop != nullptr; }

std::string Loopkeeper::lastError() const {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return lastError_;
}

std::shared_ptr<Linkbase> Loopkeeper::applyPendingSwaps_() {
    if (pendingController_) {
        controller_ = std::move(*pendingController_);
        pendingController_.reset();
    }
    std::shared_ptr<Linkbase> displaced;
    if (pendingCommunicationInterface_) {
        displaced = std::move(communicationInterface_);
        communicationInterface_ = std::move(*pendingCommunicationInterface_);
        pendingCommunicationInterface_.reset();
        if (controller_) {
            controller_->releaseLatchedState();
        }
    }
    return displaced;
}

void Loopkeeper::updateState_(Robostate state, bool reportsCartesianPose) {
    if (!sharedState_) {
        return;
    }
    if (forwardKinematics_ && !reportsCartesianPose) {
        try {
            state.tcp_pose = forwardKinematics_(state.joint_positions);
            state.target_tcp_pose = forwardKinematics_(state.target_joint_positions);
        } catch (const std::exception&) {
            // A failing callable costs only the poses it did not produce; the loop goes on.
        }
    }
    state.timestamp = wallClockSeconds();
    sharedState_->set(state);
}

void Loopkeeper::reportLoopFailure_(const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(errorMutex_);
        lastError_ = message;
    }
    std::cerr << "Control loop stopped after an error while " << message << '\n' << std::flush;
}

void Loopkeeper::runLoopThread_() {
    controlLoop_();
    bool destroyed = false;
    bool shutDown = false;
    {
        std::lock_guard<std::mutex> lock(handOverMutex_);
        threadActive_ = false;
        destroyed = destroyedByLoopThread_;
        shutDown = shutDownByLoopThread_;  // the stop that joins this thread leaves the interface alone
    }
    if (shutDown) {
        // Nobody waits for this stop to report a failing shutdown to.
        try {
            shutDownInterface_();
        } catch (const std::exception& error) {
            reportLoopFailure_(std::string("shutting down the communication interface: ") + error.what());
        } catch (...) {
            reportLoopFailure_("shutting down the communication interface: unknown exception");
        }
    }
    if (destroyed) {
        {
            std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
            loopThread_.detach();
        }
        delete this;  // the owner is gone; nothing touches the manager after this
    }
}

void Loopkeeper::controlLoop_() {
    // Marks the thread as this loop's own, and clears running_ as its very last action however it ends.
    struct LoopThreadScope {
        Loopkeeper& loop;
        explicit LoopThreadScope(Loopkeeper& owner) : loop(owner) { currentLoop = &owner; }
        ~LoopThreadScope() {
            currentLoop = nullptr;
            loop.running_ = false;
        }
    } scope(*this);
#if defined(__linux__)
    // The kernel may defer a timed wake-up by the thread's timer slack (50 us by default).
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif

    try {
        auto previousStart = SteadyClock::now();
        while (!isStopRequested_()) {
            const auto tickStart = SteadyClock::now();
            if (!runTick_(steadySeconds(tickStart - previousStart))) {
                break;
            }
            waitForNextTick_(tickStart);
            previousStart = tickStart;
        }
    } catch (const std::exception&) {
        // An exception leaving a thread body aborts the process; a broken stop mutex just ends the loop.
    }
}

bool Loopkeeper::runTick_(double dt) {
    const char* phase = "applying pending swaps";
    try {
        std::shared_ptr<Ctrlbase> controller;
        std::shared_ptr<Linkbase> link;
        std::shared_ptr<Linkbase> displaced;
        {
            std::lock_guard<std::mutex> lock(swapMutex_);
            displaced = applyPendingSwaps_();
            controller = controller_;
            link = communicationInterface_;
        }
        phase = "shutting down the displaced communication interface";
        if (displaced) {
            displaced->shutdown();
        }
        phase = "reading the communication interface";
        const Robostate state = link->read();
        phase = "publishing the robot state";
        updateState_(state, link->reportsCartesianPose());
        // A loop abandoned by its owner writes nothing more, even from the tick under way.
        if (controller && !abandoned_) {
            phase = "computing the control command";
            const std::optional<Eigen::VectorXd> command = controller->computeControlCommand(state, dt);
            phase = "writing the control command";
            if (command && !abandoned_) {
                link->write(*command);
            }
        }
        return true;
    }
#if defined(__GLIBCXX__)
    catch (const abi::__forced_unwind&) {
        throw;  // CPython ends this thread at interpreter exit; swallowing the unwind aborts the process
    }
#endif
    catch (const std::exception& error) {
        reportLoopFailure_(std::string(phase) + ": " + error.what());
    } catch (...) {
        reportLoopFailure_(std::string(phase) + ": unknown exception");
    }
    return false;
}

void Loopkeeper::waitForNextTick_(SteadyClock::time_point tickStart) {
    const auto now = SteadyClock::now();
    const double remaining = period_ - steadySeconds(now - tickStart);
    if (!(remaining > 0.0)) {
        return;  // also for a negative or NaN period
    }
    std::unique_lock<std::mutex> lock(stopMutex_);
    const auto stopped = [this] { return stopRequested_; };
    // hz 0 or so small that the deadline overflows the clock: the next tick comes only with the stop.
    if (remaining >= steadySeconds(SteadyClock::time_point::max() - now) / 2) {
        stopCondition_.wait(lock, stopped);
        return;
    }
    const auto deadline =
        now + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(remaining));
    stopCondition_.wait_until(lock, deadline, stopped);
}

void Loopkeeper::requestStop_() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequested_ = true;
    }
    stopCondition_.notify_all();
}

bool Loopkeeper::isStopRequested_() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    return stopRequested_;
}

void Loopkeeper::shutDownInterface_() {
    std::shared_ptr<Linkbase> communicationInterface;
    {
        std::lock_guard<std::mutex> lock(swapMutex_);
        communicationInterface = communicationInterface_;
    }
    if (communicationInterface) {
        communicationInterface->shutdown();
    }
}

void Loopkeeper::setThreadActive_(bool active) {
    std::lock_guard<std::mutex> lock(handOverMutex_);
    threadActive_ = active;
    shutDownByLoopThread_ = false;
}

}  // namespace calvix
