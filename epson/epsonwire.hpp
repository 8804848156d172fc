#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace epson {

// Client of one Epson robot controller over its remote Ethernet command protocol.
// One timed mutex serialises every exchange, so any thread may call any operation.
class Epsonwire {
public:
    Epsonwire();
    ~Epsonwire();
    Epsonwire(const Epsonwire&) = delete;
    Epsonwire& operator=(const Epsonwire&) = delete;

    // Opens the connection, logs in and switches the motors on.
    void connect(const std::string& host, unsigned short port, const std::string& password);
    // Switches the motors off, logs out and closes the connection.
    void disconnect();
    bool isConnected() const;
    bool isLoggedIn() const;
    void resetError();
    // Both return once the controller reports the motion finished.
    void go(const std::string& destination, bool cp, bool ljm, const std::optional<int>& orientation_flag,
            const std::optional<std::string>& search_expression,
            const std::optional<std::string>& parallel_processing, bool sync);
    void move(const std::string& destination, bool rot, bool ecp, bool cp,
              const std::optional<std::string>& search_expression,
              const std::optional<std::string>& parallel_processing, bool sync);
    // J1..J6 (degrees), X, Y, Z (mm), U, V, W (degrees); never waits behind a motion.
    std::vector<double> getState();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace epson
