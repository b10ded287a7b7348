#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Tavrin::Testing {

/// A TCP proxy on 127.0.0.1 in front of a server on 127.0.0.1: every piece of data it carries, either way,
/// reaches the other side the delay after it arrived, as from a data source on another host. Each
/// connection it accepts gets a connection of its own to the server. One connection can be held, as by a
/// server slow to take it. Closes everything when it goes.
class DelayProxy {
public:
    /// Listens on a free port; throws std::runtime_error when it cannot.
    DelayProxy(std::uint16_t server_port, std::chrono::milliseconds delay);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t Port() const;

    /// The next connection accepted is held: it reaches the server, and what it sent is carried on, only
    /// once ReleaseHeld is called or at_most has passed since it arrived.
    void HoldNextConnection(std::chrono::milliseconds at_most);
    /// Waits up to timeout for the held connection to arrive; whether it did.
    bool WaitForHeld(std::chrono::milliseconds timeout);
    /// Whether the held connection was let through, by ReleaseHeld or at its at_most.
    bool HeldReleased() const;
    /// Lets the held connection through.
    void ReleaseHeld();

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Adds a data source to the odbc.ini that ODBCINI names: a copy of dsn's, through the port given (a
/// proxy's); its name. Throws std::runtime_error when it cannot.
std::string AddDataSourceThrough(const std::string& dsn, std::uint16_t port);

/// The port of the data source's PostgreSQL server, from the odbc.ini that ODBCINI names.
std::uint16_t DataSourcePort(const std::string& dsn);

}  // namespace Tavrin::Testing
