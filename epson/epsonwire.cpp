/*
 * Serialises every exchange with one Epson controller behind a pimpl: each public Epsonwire method
 * forwards to Impl, which holds the ProtocolSession, a timed mutex and a motion flag. Connect,
 * disconnect, reset and motions hold the mutex for their whole exchange. A motion also raises the
 * flag while it runs, so getState refuses at once instead of queuing behind it; otherwise getState
 * waits at most 250 ms for the mutex. isConnected and isLoggedIn read the session without the
 * lock.
 */
#include "epson/epsonwire.hpp"

#include "epson/protocol_session.hpp"
#include "epson/statements.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace epson {
namespace {

// How long getState waits for a non-motion exchange to release the mutex; past it the call throws
// instead of stalling its caller.
constexpr auto stateLockWait = std::chrono::milliseconds(250);
// Each motion call returns only this long after its reply, and the wait happens outside the lock,
// so other threads can use the connection meanwhile.
constexpr auto pauseAfterMotion = std::chrono::milliseconds(100);

// Holds the motion flag for as long as a motion owns the connection.
class MotionScope {
public:
    // Raises the flag on construction and clears it in the destructor, so the flag drops even when
    // the motion throws.
    explicit MotionScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~MotionScope() { flag_ = false; }
    MotionScope(const MotionScope&) = delete;
    MotionScope& operator=(const MotionScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

// Who may use the connection when: every exchange under one mutex, and the state query never
// waiting behind a motion.
class Epsonwire::Impl {
public:
    void connect(const std::string& host, unsigned short port, const std::string& password);
    void disconnect();
    void resetError();
    void go(const std::string& destination, bool cp, bool ljm, const std::optional<int>& orientation_flag,
            const std::optional<std::string>& search_expression,
            const std::optional<std::string>& parallel_processing, bool sync);
    void move(const std::string& destination, bool rot, bool ecp, bool cp,
              const std::optional<std::string>& search_expression,
              const std::optional<std::string>& parallel_processing, bool sync);
    std::vector<double> getState();

    // Epsonwire::isConnected and isLoggedIn read this directly, without the mutex.
    ProtocolSession session_;
    // True only while runMotion_ holds the mutex and a motion runs; getState reads it without
    // locking.
    std::atomic<bool> motionInProgress_{false};
    // Timed so that getState can give up after stateLockWait; every other member locks it without
    // a limit.
    std::timed_mutex connectionMutex_;

private:
    void runMotion_(const std::function<std::string()>& buildStatement);
};

void Epsonwire::Impl::connect(const std::string& host, unsigned short port, const std::string& password) {
    // Checked before the lock, so a bad password fails without waiting for a running motion.
    ProtocolSession::checkPassword(password);
    std::lock_guard<std::timed_mutex> lock(connectionMutex_);
    session_.connect(host, port, password);
}

void Epsonwire::Impl::disconnect() {
    std::lock_guard<std::timed_mutex> lock(connectionMutex_);
    session_.disconnect();
}

void Epsonwire::Impl::resetError() {
    std::lock_guard<std::timed_mutex> lock(connectionMutex_);
    session_.resetError();
}

void Epsonwire::Impl::go(const std::string& destination, bool cp, bool ljm,
                         const std::optional<int>& orientation_flag,
                         const std::optional<std::string>& search_expression,
                         const std::optional<std::string>& parallel_processing, bool sync) {
    // The statement is built inside runMotion_, under the lock; the by-reference capture holds
    // because runMotion_ calls it before go returns.
    runMotion_([&] {
        return goStatement(destination, cp, ljm, orientation_flag, search_expression, parallel_processing, sync);
    });
}

void Epsonwire::Impl::move(const std::string& destination, bool rot, bool ecp, bool cp,
                           const std::optional<std::string>& search_expression,
                           const std::optional<std::string>& parallel_processing, bool sync) {
    runMotion_([&] {
        return moveStatement(destination, rot, ecp, cp, search_expression, parallel_processing, sync);
    });
}

// The statement is built under the lock, so a refused argument also waits for the connection.
void Epsonwire::Impl::runMotion_(const std::function<std::string()>& buildStatement) {
    {
        std::lock_guard<std::timed_mutex> lock(connectionMutex_);
        // Destroyed before the lock, so the flag clears just before the mutex is released, also
        // when buildStatement or the motion throws.
        MotionScope motion(motionInProgress_);
        session_.runMotion(buildStatement());
    }
    // Reached only when the motion succeeded: a throw leaves without the pause.
    std::this_thread::sleep_for(pauseAfterMotion);
}

std::vector<double> Epsonwire::Impl::getState() {
    // An unlocked check. During a motion the mutex stays held as long as the move lasts, so this
    // fails at once. A motion that has taken the lock but not yet set the flag is caught by the
    // timed wait below instead.
    if (motionInProgress_) {
        throw std::runtime_error(
            "getState() skipped: a motion command is in progress and holds the connection until the move "
            "completes");
    }
    // Example: if a reset holds the mutex for 2 s, this gives up after 250 ms and throws.
    std::unique_lock<std::timed_mutex> lock(connectionMutex_, stateLockWait);
    if (!lock.owns_lock()) {
        throw std::runtime_error("getState() timed out waiting for the connection");
    }
    return session_.queryState();
}

Epsonwire::Epsonwire() : impl_(std::make_unique<Impl>()) {}

Epsonwire::~Epsonwire() = default;

void Epsonwire::connect(const std::string& host, unsigned short port, const std::string& password) {
    impl_->connect(host, port, password);
}

void Epsonwire::disconnect() {
    impl_->disconnect();
}

// Reads the session without the mutex, so it answers even during a motion.
bool Epsonwire::isConnected() const {
    return impl_->session_.isConnected();
}

bool Epsonwire::isLoggedIn() const {
    return impl_->session_.isLoggedIn();
}

void Epsonwire::resetError() {
    impl_->resetError();
}

void Epsonwire::go(const std::string& destination, bool cp, bool ljm, const std::optional<int>& orientation_flag,
                   const std::optional<std::string>& search_expression,
                   const std::optional<std::string>& parallel_processing, bool sync) {
    impl_->go(destination, cp, ljm, orientation_flag, search_expression, parallel_processing, sync);
}

void Epsonwire::move(const std::string& destination, bool rot, bool ecp, bool cp,
                     const std::optional<std::string>& search_expression,
                     const std::optional<std::string>& parallel_processing, bool sync) {
    impl_->move(destination, rot, ecp, cp, search_expression, parallel_processing, sync);
}

std::vector<double> Epsonwire::getState() {
    return impl_->getState();
}

}  // namespace epson
