#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Tavrin::Bench {

/// A TCP proxy on 127.0.0.1 in front of a server on 127.0.0.1: every piece of data it carries, either way,
/// reaches the other side the delay after it arrived, as from a data source on another host. Each
/// connection it accepts gets a connection of its own to the server. Closes everything when it goes.
class DelayProxy {
public:
    /// Listens on a free port; throws std::runtime_error when it cannot.
    DelayProxy(std::uint16_t server_port, std::chrono::milliseconds delay);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    std::uint16_t Port() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

/// Adds a data source to the odbc.ini that ODBCINI names: a copy of dsn's, through the port given (a proxy's);
/// its name. Throws std::runtime_error when it cannot.
std::string AddDataSourceThrough(const std::string& dsn, std::uint16_t port);

/// The port of the data source's PostgreSQL server, from the odbc.ini that ODBCINI names.
std::uint16_t DataSourcePort(const std::string& dsn);

}  // namespace Tavrin::Bench
