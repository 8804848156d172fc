#pragma once

#include "epson/line_transport.hpp"

#include <atomic>
#include <string>
#include <vector>

namespace epson {

// The controller's remote command protocol over one line transport: log-in and log-out, motors
// on and off, replies classified ("#" success, "!" failure), statements and the state query.
// It takes no lock: its owner serialises every call but isConnected() and isLoggedIn().
class ProtocolSession {
public:
    // Refuses a password that would break the log-in request line (std::invalid_argument).
    static void checkPassword(const std::string& password);

    // Opens the connection, logs in and switches the motors on; on any failure the session ends
    // disconnected and logged out.
    void connect(const std::string& host, unsigned short port, const std::string& password);
    // Switches the motors off and logs out when logged in, then closes the connection.
    void disconnect();
    bool isConnected() const { return transport_.isConnected(); }
    bool isLoggedIn() const { return loggedIn_; }
    void resetError();
    // Runs a motion statement; its reply comes when the motion ends.
    void runMotion(const std::string& statement);
    // J1..J6 (degrees), X, Y, Z (mm), U, V, W (degrees).
    std::vector<double> queryState();

    // One request that prints nothing and its reply, which must report success.
    void command(const std::string& text, ReplyDeadline replyDeadline);
    void checkResponse(const std::string& response);
    // Runs `statement` and returns the quoted text of its reply.
    std::string executeQuery(const std::string& statement, ReplyDeadline replyDeadline);
    void login(const std::string& password);
    void logout();

private:
    void request_(const std::string& text, ReplyDeadline replyDeadline, const ReplyFits& fits);

    LineTransport transport_;
    std::string host_;
    unsigned short port_ = 0;
    std::string lastResponse_;
    std::atomic<bool> loggedIn_{false};
};

}  // namespace epson
