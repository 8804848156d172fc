#include "epson/protocol_session.hpp"

#include "epson/console_lines.hpp"
#include "epson/reply_text.hpp"
#include "epson/state_query.hpp"

#include <iostream>
#include <stdexcept>

namespace epson {
namespace {

// A silent controller must never hold the connection (and a control loop tick) for good.
constexpr ReplyDeadline stateReplyDeadline = std::chrono::seconds(2);
constexpr ReplyDeadline commandReplyDeadline = std::chrono::seconds(20);
// A motion's reply comes when the motion ends, however long that takes.
constexpr ReplyDeadline motionReplyDeadline = std::nullopt;

std::string quoted(const std::string& statement) {
    return "$Execute,\"" + statement + "\"";
}

// Only a query prints text on success, and prints it in quotes.
bool answersQuery(const std::string& reply) {
    return !reply.empty() && reply[0] == '#' && reply.find('"') != std::string::npos;
}

// Such an answer, while a request that prints nothing waits, is left over from an earlier query.
bool fitsSilentRequest(const std::string& reply) {
    return !answersQuery(reply);
}

// A query takes whatever comes: its protocol numbers nothing to tell an extra line from its answer.
bool fitsQuery(const std::string&) {
    return true;
}

}  // namespace

void ProtocolSession::checkPassword(const std::string& password) {
    // A line break would end the log-in request early and send the rest as a request of its own;
    // a NUL byte has no place in a request line.
    static const std::string breaking("\r\n\0", 3);
    if (password.find_first_of(breaking) != std::string::npos) {
        throw std::invalid_argument("password must not contain CR, LF or NUL");
    }
}

void ProtocolSession::connect(const std::string& host, unsigned short port, const std::string& password) {
    try {
        transport_.open(host, port);
        host_ = host;
        port_ = port;
        login(password);
        command(quoted("Motor On"), commandReplyDeadline);
    } catch (...) {
        transport_.drop();
        loggedIn_ = false;
        throw;
    }
    printLine(std::cout, "Connected to " + host_ + ":" + std::to_string(port_));
}

void ProtocolSession::disconnect() {
    if (!transport_.isConnected()) {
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
    const boost::system::error_code closeError = transport_.close();
    loggedIn_ = false;
    if (closeError) {
        failWithLine("Failed to disconnect: " + closeError.message());
    }
    printLine(std::cout, "Disconnected from " + host_ + ":" + std::to_string(port_));
}

void ProtocolSession::resetError() {
    command(quoted("Reset"), commandReplyDeadline);
}

void ProtocolSession::runMotion(const std::string& statement) {
    command(quoted(statement), motionReplyDeadline);
}

std::vector<double> ProtocolSession::queryState() {
    return parseStateValues(executeQuery(stateStatement, stateReplyDeadline));
}

void ProtocolSession::command(const std::string& text, ReplyDeadline replyDeadline) {
    request_(text, replyDeadline, fitsSilentRequest);
}

void ProtocolSession::request_(const std::string& text, ReplyDeadline replyDeadline, const ReplyFits& fits) {
    if (!transport_.isOpen()) {
        throw std::runtime_error("command() was called but socket not connected");
    }
    try {
        lastResponse_ = transport_.exchange(text, replyDeadline, fits);
    } catch (...) {
        // A dropped connection takes the log-in with it.
        if (!transport_.isConnected()) {
            loggedIn_ = false;
        }
        throw;
    }
    checkResponse(lastResponse_);
}

void ProtocolSession::checkResponse(const std::string& response) {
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

std::string ProtocolSession::executeQuery(const std::string& statement, ReplyDeadline replyDeadline) {
    request_(quoted(statement), replyDeadline, fitsQuery);
    const std::size_t first = lastResponse_.find('"');
    const std::size_t last = lastResponse_.rfind('"');
    if (first == std::string::npos || first >= last) {
        throw std::runtime_error("Unexpected Execute response: " + printableReply(lastResponse_));
    }
    return lastResponse_.substr(first + 1, last - first - 1);
}

void ProtocolSession::login(const std::string& password) {
    if (!transport_.isConnected()) {
        failWithLine("login() called but not connected");
    }
    if (loggedIn_) {
        failWithLine("login() called but already logged in");
    }
    command("$Login," + password, commandReplyDeadline);
}

void ProtocolSession::logout() {
    if (!transport_.isConnected()) {
        failWithLine("logout() called but not connected");
    }
    if (!loggedIn_) {
        failWithLine("logout() called but not logged in");
    }
    command("$Logout", commandReplyDeadline);
}

}  // namespace epson
