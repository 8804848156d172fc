#include "epson/line_transport.hpp"

#include "epson/console_lines.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace epson {
namespace {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;
using tcp = boost::asio::ip::tcp;

constexpr auto connectDeadline = std::chrono::seconds(20);

// Boost adds to an error the place in its sources where it was set, a path of the machine it was
// built on: the error is thrown with its value and category only.
[[noreturn]] void throwSystemError(const boost::system::error_code& error, const char* operation) {
    throw boost::system::system_error(boost::system::error_code(error.value(), error.category()), operation);
}

// Success ("#") or failure ("!").
bool beginsReply(const std::string& line) {
    return !line.empty() && (line[0] == '#' || line[0] == '!');
}

}  // namespace

void LineTransport::open(const std::string& host, unsigned short port) {
    const std::string service = std::to_string(port);
    const std::string address = host + ":" + service;

    boost::system::error_code error;
    tcp::resolver resolver(ioContext_);
    const auto endpoints = resolver.resolve(host, service, error);
    if (error) {
        failOpen_("Failed to resolve " + address + ": " + error.message());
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
            drop();
            throwSystemError(closeError, "close");
        }
        failOpen_("Connection to " + address + " timed out");
    }
    if (error) {
        failOpen_("Failed to connect to " + address + ": " + error.message());
    }

    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    connected_ = true;
}

bool LineTransport::isOpen() const {
    return connected_ && socket_.is_open();
}

std::string LineTransport::exchange(const std::string& request, ReplyDeadline replyDeadline,
                                    const ReplyFits& fits) {
    Deadline deadline;
    if (replyDeadline) {
        deadline = Clock::now() + *replyDeadline;
    }
    discardStale_();
    const std::string line = request + terminator_;
    boost::system::error_code error;
    boost::asio::write(socket_, boost::asio::buffer(line), error);
    if (error) {
        throwSystemError(error, "write");
    }
    // Skipping reads on under the request's own deadline: a stale line never buys it more time.
    std::string reply = readReply_(deadline);
    while (!fits(reply)) {
        reply = readReply_(deadline);
    }
    return reply;
}

// An answer cannot come before its question: whatever is buffered or already waiting on the
// socket is left over from an earlier exchange and must not be read as this request's reply.
void LineTransport::discardStale_() {
    readBuffer_.clear();
    std::array<char, 4096> scratch;
    boost::system::error_code error;
    // Only what is waiting now: a peer that never stops sending must not keep the request from going
    // out. A broken connection shows in the write and read that follow.
    std::size_t waiting = socket_.available(error);
    while (!error && waiting > 0) {
        const std::size_t read =
            socket_.read_some(boost::asio::buffer(scratch.data(), std::min(waiting, scratch.size())), error);
        waiting -= std::min(read, waiting);
    }
}

// An odd number of quotes means a quoted text goes on over a line break. Only a line that begins
// a reply can open one: the tail of a stray line must not swallow every line after it.
std::string LineTransport::readReply_(const Deadline& deadline) {
    // Shared by all lines of the reply, so joining lines never buys it more room.
    std::size_t budget = replyLimit;
    std::string reply = readLine_(deadline, budget);
    if (!beginsReply(reply)) {
        return reply;
    }
    while (std::count(reply.begin(), reply.end(), '"') % 2 == 1) {
        reply += '\n';
        reply += readLine_(deadline, budget);
    }
    return reply;
}

// A line ends at CR LF only; a bare CR or LF inside it is part of the line. The line's bytes, its
// terminator included, come off `budget`.
std::string LineTransport::readLine_(const Deadline& deadline, std::size_t& budget) {
    const std::size_t length = awaitTerminator_(deadline, budget);
    std::string line = readBuffer_.substr(0, length - terminator_.size());
    readBuffer_.erase(0, length);
    budget -= length;
    return line;
}

// Returns the length of the first line in readBuffer_, its terminator included. A line that would
// need more than `budget` bytes fails as soon as that many have come without a terminator.
std::size_t LineTransport::awaitTerminator_(const Deadline& deadline, std::size_t budget) {
    bool completed = false;
    boost::system::error_code error;
    std::size_t length = 0;
    boost::asio::async_read_until(socket_, boost::asio::dynamic_buffer(readBuffer_, budget), terminator_,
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
        drop();
        throw std::runtime_error("No reply from Epson controller before the deadline; connection closed");
    }
    if (error == boost::asio::error::not_found || (!error && length > budget)) {
        failOversizedReply_();
    }
    if (error) {
        throwSystemError(error, "read_until");
    }
    return length;
}

boost::system::error_code LineTransport::close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    return closeSocket_();
}

void LineTransport::drop() {
    closeSocket_();
}

boost::system::error_code LineTransport::closeSocket_() {
    boost::system::error_code closeError;
    socket_.close(closeError);
    readBuffer_.clear();
    connected_ = false;
    return closeError;
}

void LineTransport::failOpen_(const std::string& message) {
    drop();
    failWithLine(message);
}

void LineTransport::failOversizedReply_() {
    drop();
    throw std::runtime_error("Epson controller reply exceeds " + std::to_string(replyLimit) +
                             " bytes; connection closed");
}

}  // namespace epson
