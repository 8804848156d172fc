#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace epson {

// How long a request may wait for its reply; no value: as long as the connection lives.
using ReplyDeadline = std::optional<std::chrono::steady_clock::duration>;
// Whether a reply can answer the request just sent; one that cannot is stale and skipped.
using ReplyFits = std::function<bool(const std::string& reply)>;

// One TCP connection that carries CR LF terminated request and reply lines, every wait bounded.
// It takes no lock: its owner serialises every call but isConnected().
class LineTransport {
public:
    // Far above any real reply; bounds what a peer that never ends a line, or never closes a
    // quote, can make us hold. Every byte of a reply counts, the CR LF of each of its lines included.
    static constexpr std::size_t replyLimit = 64 * 1024;

    // Resolves and connects within 20 seconds, dropping any earlier connection. The failure
    // messages are also written to standard error.
    void open(const std::string& host, unsigned short port);
    // Lock-free; false again once the connection is closed or dropped.
    bool isConnected() const { return connected_; }
    bool isOpen() const;

    // Writes `request` and CR LF, then returns the first reply that `fits`: one line without its
    // CR LF, or several joined by LF while a quoted text opened by a line beginning with "#" or "!"
    // is left open. Past the deadline, or once the reply passes replyLimit, the connection is dropped
    // and std::runtime_error thrown; a broken connection throws boost::system::system_error ("write",
    // "read_until") and stays connected.
    std::string exchange(const std::string& request, ReplyDeadline replyDeadline, const ReplyFits& fits);

    // Shuts both directions down and closes; returns the close's error.
    boost::system::error_code close();
    // Closes at once, errors ignored.
    void drop();

private:
    void discardStale_();
    std::string readReply_(const std::optional<std::chrono::steady_clock::time_point>& deadline);
    std::string readLine_(const std::optional<std::chrono::steady_clock::time_point>& deadline,
                          std::size_t& budget);
    std::size_t awaitTerminator_(const std::optional<std::chrono::steady_clock::time_point>& deadline,
                                 std::size_t budget);
    boost::system::error_code closeSocket_();
    [[noreturn]] void failOpen_(const std::string& message);
    [[noreturn]] void failOversizedReply_();

    boost::asio::io_context ioContext_;
    boost::asio::ip::tcp::socket socket_{ioContext_};
    // Bytes received but not yet taken; it begins at the line being read.
    std::string readBuffer_;
    std::string terminator_ = "\r\n";
    std::atomic<bool> connected_{false};
};

}  // namespace epson
