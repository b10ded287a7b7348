#pragma once

// The TLS mode of the test client: a TLS connection to a server, through the socket protocol's own
// connecting side in a protocol object of the channel's. It never touches the process-wide protocol, so
// a server in the same process keeps its own.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "Support/tavrin_wstring.h"

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Protocol {
class AbstractSocketProtocolTcpIp;
class SocketContextSsl;
}  // namespace Tavrin::Protocol

namespace Tavrin::Protocol::Client {

struct TlsOptions {
    /// The certificates the client trusts (PEM).
    std::string trusted_certificates;
    /// The name the server's certificate must carry (a host name or an address); empty: the host
    /// connected to.
    std::string server_name = "localhost";
    /// "SSLALLOWHOSTMISMATCH", "SSLALLOWEXPIREDCERT", "SSLALLOWSELFSIGN".
    std::map<Support::tavrin_wstring, Support::tavrin_wstring> settings;
};

class TlsClientChannel {
public:
    /// Connects to the host (the first address it resolves to) at the port and runs the handshake.
    /// The logger (null: a quiet one) outlives the channel. The handshake and each read wait at most
    /// read_limit_seconds (0: reads without limit, the handshake the protocol's own), against a hung
    /// server only.
    TlsClientChannel(const std::string& host, std::uint16_t port, const TlsOptions& options,
                     Support::ILogger* logger = nullptr, int read_limit_seconds = 60);
    ~TlsClientChannel();
    TlsClientChannel(const TlsClientChannel&) = delete;
    TlsClientChannel& operator=(const TlsClientChannel&) = delete;

    bool IsConnected() const { return connected_; }
    /// The message key of the failure that kept the connection from being made; empty when none did.
    const std::string& GetFailureKey() const { return failure_key_; }
    /// True when the handshake or the last read failed for running out of the read limit.
    bool TimedOut() const { return timed_out_; }
    /// Sends all the bytes; one call is one record for up to 16 KiB. False when it failed.
    bool Send(std::span<const std::uint8_t> bytes);
    /// Up to buffer's size bytes; 0 at the end of the connection (the peer closed it, in order or not);
    /// -1 when the read limit ran out or the read failed otherwise.
    std::int64_t Receive(std::span<std::uint8_t> buffer);
    /// Fills the buffer; false when the connection ended first.
    bool ReceiveExactly(std::span<std::uint8_t> buffer);
    /// Closes the connection: with the TLS close alert, or (tls_close clear) without it, as a client
    /// that just goes away.
    void Close(bool tls_close = true);

private:
    std::unique_ptr<Support::ILogger> own_logger_;
    Support::ILogger* logger_;
    std::unique_ptr<AbstractSocketProtocolTcpIp> protocol_;
    std::unique_ptr<SocketContextSsl> context_;
    bool connected_ = false;
    bool timed_out_ = false;
    std::string failure_key_;
};

}  // namespace Tavrin::Protocol::Client
