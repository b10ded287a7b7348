#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "ClientCodec/ClientConnection.h"

namespace Tavrin::Protocol {
class BKPMessage;
class IResponse;
class RequestDispatchable;
}  // namespace Tavrin::Protocol

namespace Tavrin::Server::Testing {

/// A client of the running server program over a loopback TCP connection, in the clear or under TLS,
/// speaking version 4.3.6 through the test client codec. A read waits at most a generous bound, against
/// a hung server only.
class ProgramClient {
public:
    /// Connects; IsConnected says whether it worked.
    explicit ProgramClient(std::uint16_t port,
                           const std::optional<Protocol::Client::TlsOptions>& tls = std::nullopt);
    ~ProgramClient();
    ProgramClient(const ProgramClient&) = delete;
    ProgramClient& operator=(const ProgramClient&) = delete;

    bool IsConnected() const { return connection_.IsConnected(); }
    Protocol::Client::ClientConnection& Connection() { return connection_; }
    /// Sends one action with the requests and reads the reply; null when the server closed the
    /// connection instead of answering.
    std::unique_ptr<Protocol::BKPMessage> Exchange(
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests);
    /// The bytes of a message of one action with the requests, under the next message id.
    Protocol::Client::Bytes Encode(std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests);
    bool Send(const Protocol::Client::Bytes& bytes) { return connection_.Send(bytes); }
    /// The next message from the server; null when the connection ended first.
    std::unique_ptr<Protocol::BKPMessage> ReadReply();
    /// The responses of the reply's done payload, in order; empty when there is none.
    static std::vector<const Protocol::IResponse*> Responses(Protocol::BKPMessage& reply);
    /// Waits until the server closes the connection; true when it did (a read found its end).
    bool WaitForClose();

private:
    /// One whole message as received, or nullopt at the end of the connection.
    std::optional<Protocol::Client::Bytes> ReadMessage();

    Protocol::Client::ClientConnection connection_;
    Protocol::Client::ClientCodec codec_;
    std::uint32_t next_message_id_ = 1;
};

}  // namespace Tavrin::Server::Testing
