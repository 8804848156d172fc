#pragma once

#include "core/ctrlbase.hpp"
#include "core/linkbase.hpp"
#include "core/robostate.hpp"

#include <Eigen/Dense>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace calvix {

// Runs one fixed-rate control loop on its own thread: each tick installs queued swaps, reads the
// interface, publishes the state, computes a command and writes it back.
class Loopkeeper {
public:
    using ForwardKinematics = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;

    explicit Loopkeeper(double hz);
    ~Loopkeeper();
    Loopkeeper(const Loopkeeper&) = delete;
    Loopkeeper& operator=(const Loopkeeper&) = delete;

    // A null controller queues its removal; a controller whose command type the target interface
    // lacks is refused with std::invalid_argument.
    void setController(std::shared_ptr<controllers::Ctrlbase> controller);
    // Refuses null and interfaces lacking the controller's command type with std::invalid_argument.
    void setCommunicationInterface(std::shared_ptr<communication_interfaces::Linkbase> communicationInterface);
    void setSharedState(std::shared_ptr<SharedRobostate> sharedState);
    void setForwardKinematics(ForwardKinematics forwardKinematics);

    // On any loop thread, this manager's or another's, it never waits for a lifecycle call of another
    // thread: while one is under way it refuses with std::runtime_error.
    void startLoop();
    // Joins the loop thread and shuts the interface down; on any loop thread, this manager's or
    // another's, it only requests the stop.
    void stopLoop();
    // The first step of destruction: ends and joins the loop thread without shutting anything down.
    void joinLoopThread();
    // Asks the loop to end and returns at once, for a caller that must never wait for a loop thread
    // (the garbage collector, which may hold locks the loop's callable needs): the tick under way ends
    // before its write step, and no command is written again until the next startLoop.
    void abandonLoop();
    // As abandonLoop, and the loop thread, once it has ended, shuts the interface down as stopLoop
    // would; a later stopLoop joins the thread and shuts nothing down again. When the thread has ended
    // already, or on a loop thread, it stops the loop as stopLoop does, which joins no running thread.
    void stopLoopWithoutWaiting();
    // For an owner losing its last reference where it must not wait for a loop thread (inside a tick of
    // this manager or of another, or inside a garbage collection): abandons the loop and leaves the
    // destruction to this manager's own thread, which deletes the manager once its tick is over.
    // Returns false, doing nothing, when this manager's thread has already ended (destruction then
    // waits for nothing). After true, the caller must not touch the manager.
    bool deferDestructionToLoopThread();
    // True on this manager's own loop thread, inside one of its ticks.
    bool onLoopThread() const;
    // True on any manager's loop thread.
    static bool onAnyLoopThread();

    bool isRunning() const { return running_; }
    const ForwardKinematics& forwardKinematics() const { return forwardKinematics_; }
    std::string lastError() const;

private:
    using SteadyClock = std::chrono::steady_clock;

    std::shared_ptr<communication_interfaces::Linkbase> applyPendingSwaps_();
    void updateState_(Robostate state, bool reportsCartesianPose);
    void reportLoopFailure_(const std::string& message);
    void controlLoop_();
    // The thread body: the loop, then the manager's destruction if its owner left that to the thread.
    void runLoopThread_();
    // Runs one tick; false when it failed and the loop must end.
    bool runTick_(double dt);
    void waitForNextTick_(SteadyClock::time_point tickStart);
    void requestStop_();
    bool isStopRequested_();
    // Also forgets any shutdown left to the previous thread.
    void setThreadActive_(bool active);
    void shutDownInterface_();

    double hz_;
    double period_;
    std::atomic<bool> running_{false};
    std::thread loopThread_;
    std::mutex stopMutex_;
    std::condition_variable stopCondition_;
    bool stopRequested_ = false;
    std::mutex swapMutex_;
    std::shared_ptr<controllers::Ctrlbase> controller_;
    std::shared_ptr<communication_interfaces::Linkbase> communicationInterface_;
    std::optional<std::shared_ptr<controllers::Ctrlbase>> pendingController_;
    std::optional<std::shared_ptr<communication_interfaces::Linkbase>> pendingCommunicationInterface_;
    std::shared_ptr<SharedRobostate> sharedState_;
    ForwardKinematics forwardKinematics_;
    mutable std::mutex errorMutex_;
    std::string lastError_;
    // Start, stop and destruction may come from several threads at once (they run without the
    // interpreter lock); one at a time may assign or join loopThread_.
    std::mutex lifecycleMutex_;
    // Hands the destruction over to the loop thread: that thread, at its very end, and a destroyer
    // on another loop's thread agree under this lock on whether the thread will delete the manager.
    std::mutex handOverMutex_;
    bool threadActive_ = false;  // a loop thread runs and has yet to look at the two requests below
    bool destroyedByLoopThread_ = false;
    bool shutDownByLoopThread_ = false;
    // Set by the calls that do not wait: the loop writes no command until the next startLoop.
    std::atomic<bool> abandoned_{false};
};

}  // namespace calvix
