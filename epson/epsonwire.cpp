#include "epson/epsonwire.hpp"

#include "epson/reply_text.hpp"
#include "epson/state_query.hpp"
#include "epson/statements.hpp"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace epson {
namespace {

using Clock = std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;
// No value: wait for the reply as long as the connection lives.
using ReplyDeadline = std::optional<Clock::duration>;

constexpr auto connectDeadline = std::chrono::seconds(20);
constexpr auto stateLockWait = std::chrono::milliseconds(250);
constexpr auto pauseAfterMotion = std::chrono::milliseconds(100);
// A silent controller must never hold the connection (and a control loop tick) for good.
constexpr ReplyDeadline stateReplyDeadline = std::chrono::seconds(2);
constexpr ReplyDeadline commandReplyDeadline = std::chrono::seconds(20);
// A motion's reply comes when the motion ends, however long that takes.
constexpr ReplyDeadline motionReplyDeadline = std::nullopt;
// Far above any real reply; bounds what a peer that never ends a line can make us hold.
constexpr std::size_t readBufferLimit = 64 * 1024;

void printLine(std::ostream& stream, const std::string& text) {
    stream << text << std::endl;
}

[[noreturn]] void failWithLine(const std::string& message) {
    printLine(std::cerr, message);
    throw std::runtime_error(message);
}

std::string quoted(const std::string& statement) {
    return "$Execute,\"" + statement + "\"";
}

// Holds the motion flag for as long as a motion owns the connection.
class MotionScope {
public:
    explicit MotionScope(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
    ~MotionScope() { flag_ = false; }
    MotionScope(const MotionScope&) = delete;
    MotionScope& operator=(const MotionScope&) = delete;

private:
    std::atomic<bool>& flag_;
};

}  // namespace

class Epsonwire::Impl {
public:
    void command(const std::string& text, ReplyDeadline replyDeadline);
    void checkResponse(const std::string& response);
    std::string executeQuery(const std::string& statement, ReplyDeadline replyDeadline);
    void login(const std::string& password);
    void logout();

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

    boost::asio::io_context ioContext_;
    tcp::socket socket_{ioContext_};
    boost::asio::streambuf readBuffer_{readBufferLimit};
    std::string host_;
    unsigned short port_ = 0;
    std::string terminator_ = "\r\n";
    std::string lastResponse_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> loggedIn_{false};
    std::atomic<bool> motionInProgress_{false};
    std::timed_mutex connectionMutex_;

private:
    void discardStale_();
    std::string readLine_(const std::optional<Clock::time_point>& deadline);
    std::size_t awaitTerminator_(const std::optional<Clock::time_point>& deadline);
    void dropConnection_();
    [[noreturn]] void failOversizedReply_();
    void failConnect_(const std::string& message);
    void runMotion_(const std::function<std::string()>& buildStatement);
};

void Epsonwire::Impl::command(const std::string& text, ReplyDeadline replyDeadline) {
    if (!connected_ || !socket_.is_open()) {
        throw std::runtime_error("command() was called but socket not connected");
    }
    std::optional<Clock::time_point> deadline;
    if (replyDeadline) {
        deadline = Clock::now() + *replyDeadline;
    }

    discardStale_();
    const std::string request = text + terminator_;
    boost::system::error_code error;
    boost::asio::write(socket_, boost::asio::buffer(request), error);
    if (error) {
        throw boost::system::system_error(error, "write");
    }

    // An odd number of quotes means a quoted text goes on over a line break.
    std::string reply = readLine_(deadline);
    while (std::count(reply.begin(), reply.end(), '"') % 2 == 1) {
        if (reply.size() > readBufferLimit) {
            failOversizedReply_();
        }
        reply += '\n';
        reply += readLine_(deadline);
    }
    lastResponse_ = reply;
    checkResponse(lastResponse_);
}

// An answer cannot come before its question: whatever is buffered or already waiting on the
// socket is left over from an earlier exchange and must not be read as this request's reply.
void Epsonwire::Impl::discardStale_() {
    readBuffer_.consume(readBuffer_.size());
    std::array<char, 4096> scratch;
    boost::system::error_code error;
    // A broken connection shows in the write and read that follow.
    while (socket_.available(error) > 0 && !error) {
        socket_.read_some(boost::asio::buffer(scratch), error);
        if (error) {
            break;
        }
    }
}

// A line ends at CR LF only; a bare CR or LF inside it is part of the line.
std::string Epsonwire::Impl::readLine_(const std::optional<Clock::time_point>& deadline) {
    const std::size_t length = awaitTerminator_(deadline);
    const auto begin = boost::asio::buffers_begin(readBuffer_.data());
    std::string line(begin, begin + static_cast<std::ptrdiff_t>(length - terminator_.size()));
    readBuffer_.consume(length);
    return line;
}

// Returns the length of the first line in readBuffer_, its terminator included.
std::size_t Epsonwire::Impl::awaitTerminator_(const std::optional<Clock::time_point>& deadline) {
    bool completed = false;
    boost::system::error_code error;
    std::size_t length = 0;
    boost::asio::async_read_until(socket_, readBuffer_, terminator_,
                                  [&](const boost::system::error_code& result, std::size_t size) {
                                      error = result;
                                      length = size;
                                      completed = true;
                                  });
    ioContext_.restart();
    // A reply that is already buffered counts even when the deadline has just passed.
    ioContext_.poll();
    if (!completed && deadline) {
        ioContext_.run_until(*deadline);
    } else if (!completed) {
        ioContext_.run();
    }
    if (!completed) {
        // A late reply must never be taken as the answer to the next request.
        boost::system::error_code ignored;
        socket_.close(ignored);
        ioContext_.run();
        dropConnection_();
        throw std::runtime_error("No reply from Epson controller before the deadline; connection closed");
    }
    if (error == boost::asio::error::not_found) {
        failOversizedReply_();
    }
    if (error) {
        throw boost::system::system_error(error, "read_until");
    }
    return length;
}

void Epsonwire::Impl::dropConnection_() {
    boost::system::error_code ignored;
    socket_.close(ignored);
    readBuffer_.consume(readBuffer_.size());
    connected_ = false;
    loggedIn_ = false;
}

void Epsonwire::Impl::failOversizedReply_() {
    dropConnection_();
    throw std::runtime_error("Epson controller reply exceeds " + std::to_string(readBufferLimit) +
                             " bytes; connection closed");
}

void Epsonwire::Impl::checkResponse(const std::string& response) {
    if (response.empty()) {
        throw std::runtime_error("Empty response from Epson controller");
    }
    if (response[0] == '#') {
        if (response.rfind("#Login", 0) == 0) {
            loggedIn_ = true;
        } else if (response.rfind("#Logout", 0) == 0) {
            loggedIn_ = false;
        }
        return;
    }
    if (response[0] == '!') {
        throw std::runtime_error("Remote command failed: " + printableReply(response));
    }
    throw std::runtime_error("Invalid remote command response: " + printableReply(response));
}

std::string Epsonwire::Impl::executeQuery(const std::string& statement, ReplyDeadline replyDeadline) {
    command(quoted(statement), replyDeadline);
    const std::size_t first = lastResponse_.find('"');
    const std::size_t last = lastResponse_.rfind('"');
    if (first == std::string::npos || first >= last) {
        throw std::runtime_error("Unexpected Execute response: " + printableReply(lastResponse_));
    }
    return lastResponse_.substr(first + 1, last - first - 1);
}

void Epsonwire::Impl::login(const std::string& password) {
    if (!connected_) {
        failWithLine("login() called but not connected");
    }
    if (loggedIn_) {
        failWithLine("login() called but already logged in");
    }
    command("$Login," + password, commandReplyDeadline);
}

void Epsonwire::Impl::logout() {
    if (!connected_) {
        failWithLine("logout() called but not connected");
    }
    if (!loggedIn_) {
        failWithLine("logout() called but not logged in");
    }
    command("$Logout", commandReplyDeadline);
}

void Epsonwire::Impl::failConnect_(const std::string& message) {
    dropConnection_();
    failWithLine(message);
}

void Epsonwire::Impl::connect(const std::string& host, unsigned short port, const std::string& password) {
    // A line break would end the log-in request early and send the rest as a request of its own.
    if (password.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("password must not contain CR or LF");
    }
    std::lock_guard<std::timed_mutex> lock(connectionMutex_);
    const std::string service = std::to_string(port);
    const std::string address = host + ":" + service;

    boost::system::error_code error;
    tcp::resolver resolver(ioContext_);
    const auto endpoints = resolver.resolve(host, service, error);
    if (error) {
        failConnect_("Failed to resolve " + address + ": " + error.message());
    }

    bool completed = false;
    boost::asio::async_connect(socket_, endpoints,
                               [&](const boost::system::error_code& result, const tcp::endpoint&) {
                                   error = result;
                                   completed = true;
                               });
    ioContext_.restart();
    ioContext_.run_for(connectDeadline);
    if (!completed) {
        boost::system::error_code closeError;
        socket_.close(closeError);
        // The cancelled connect's handler refers to this frame: it must run before we leave.
        ioContext_.run();
        if (closeError) {
            dropConnection_();
            throw boost::system::system_error(closeError, "close");
        }
        failConnect_("Connection to " + address + " timed out");
    }
    if (error) {
        failConnect_("Failed to connect to " + address + ": " + error.message());
    }

    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    // Whatever an earlier connection left unread belongs to it, not to this log-in.
    readBuffer_.consume(readBuffer_.size());
    host_ = host;
    port_ = port;
    connected_ = true;
    try {
        login(password);
        command(quoted("Motor On"), commandReplyDeadline);
    } catch (...) {
        dropConnection_();
        throw;
    }
    printLine(std::cout, "Connected to " + host_ + ":" + std::to_string(port_));
}

void Epsonwire::Impl::disconnect() {
    std::lock_guard<std::timed_mutex> lock(connectionMutex_);
    if (!connected_) {
        return;
    }
    if (loggedIn_) {
        try {
            command(quoted("Motor Off"), commandReplyDeadline);
        } catch (const std::exception& failure) {
            printLine(std::cerr, std::string("Failed to turn off motor: ") + failure.what());
        }
        try {
            logout();
        } catch (const std::exception& failure) {
            printLine(std::cerr, std::string("Failed to log out of controller: ") + failure.what());
        }
    }
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    boost::system::error_code closeError;
    socket_.close(closeError);
    connected_ = false;
    loggedIn_ = false;
    if (closeError) {
        failWithLine("Failed to disconnect: " + closeError.message());
    }
    printLine(std::cout, "Disconnected from " + host_ + ":" + std::to_string(port_));
}

void Epsonwire::Impl::resetError() {
    std::lock_guard<std::timed_mutex> lock(connectionMutex_);
    command(quoted("Reset"), commandReplyDeadline);
}

void Epsonwire::Impl::go(const std::string& destination, bool cp, bool ljm,
                         const std::optional<int>& orientation_flag,
                         const std::optional<std::string>& search_expression,
                         const std::optional<std::string>& parallel_processing, bool sync) {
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
        MotionScope motion(motionInProgress_);
        command(quoted(buildStatement()), motionReplyDeadline);
    }
    std::this_thread::sleep_for(pauseAfterMotion);
}

std::vector<double> Epsonwire::Impl::getState() {
    if (motionInProgress_) {
        throw std::runtime_error(
            "getState() skipped: a motion command is in progress and holds the connection until the move "
            "completes");
    }
    std::unique_lock<std::timed_mutex> lock(connectionMutex_, stateLockWait);
    if (!lock.owns_lock()) {
        throw std::runtime_error("getState() timed out waiting for the connection");
    }
    return parseStateValues(executeQuery(stateStatement, stateReplyDeadline));
}

Epsonwire::Epsonwire() : impl_(std::make_unique<Impl>()) {}

Epsonwire::~Epsonwire() = default;

void Epsonwire::connect(const std::string& host, unsigned short port, const std::string& password) {
    impl_->connect(host, port, password);
}

void Epsonwire::disconnect() {
    impl_->disconnect();
}

bool Epsonwire::isConnected() const {
    return impl_->connected_;
}

bool Epsonwire::isLoggedIn() const {
    return impl_->loggedIn_;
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
