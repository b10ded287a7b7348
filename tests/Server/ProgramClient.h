#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ClientCodec/ClientCodec.h"

namespace Tavrin::Protocol {
class BKPMessage;
class IResponse;
class RequestDispatchable;
}  // namespace Tavrin::Protocol

namespace Tavrin::Server::Testing {

/// A client of the running server program over a loopback TCP connection, speaking version 4.3.6
/// through the test client codec. A read waits at most a generous bound, against a hung server only.
class ProgramClient {
public:
    /// Connects; IsConnected says whether it worked.
    explicit ProgramClient(std::uint16_t port);
    ~ProgramClient();
    ProgramClient(const ProgramClient&) = delete;
    ProgramClient& operator=(const ProgramClient&) = delete;

    bool IsConnected() const { return fd_ >= 0; }
    /// Sends one action with the requests and reads the reply; null when the server closed the
    /// connection instead of answering.
    std::unique_ptr<Protocol::BKPMessage> Exchange(
        std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests);
    /// The responses of the reply's done payload, in order; empty when there is none.
    static std::vector<const Protocol::IResponse*> Responses(Protocol::BKPMessage& reply);
    /// Waits until the server closes the connection; true when it did (a read found its end).
    bool WaitForClose();

private:
    /// One whole message as received, or nullopt at the end of the connection.
    std::optional<Protocol::Client::Bytes> ReadMessage();
    bool ReadExactly(std::uint8_t* buffer, std::size_t count);

    int fd_ = -1;
    Protocol::Client::ClientCodec codec_;
    std::uint32_t next_message_id_ = 1;
};

}  // namespace Tavrin::Server::Testing
