#pragma once

// The one thread that reads client connections. It waits on the connection selector and reads each
// ready socket without blocking; bytes come in any fragments, so for every connection it keeps the
// message assembled so far: first the 20-byte header, then as many payload bytes as the header
// announces. A complete message becomes a task on the connection's workspace.
//
// Each read asks for no more than the current message still lacks, into the block being filled, so a
// half-received message holds only the blocks its bytes arrived in, and bytes of the next message stay
// in the socket until the next pass. A header the deserializer refuses (a version the server does not
// serve, a payload over the maximum size, a bad field) drops that connection and no other.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "Protocol/BufferDescriptor.h"
#include "Protocol/ISocket.h"
#include "Support/Thread.h"

namespace Tavrin::Protocol {
class BKPMessage;
class BufferDescriptorWriter;
class MsgDeserializer;
class Selector;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class WorkspaceManager;

class ThreadSelect final : public Support::Thread {
public:
    /// How long a connection may stay without a login: a client that connects and never logs in must
    /// not hold one of the limited connections for good.
    static constexpr std::chrono::seconds kDefaultLoginTimeout{60};
    /// The largest payload a connection may announce before it has logged in: handshakes, security
    /// tokens and the login itself are far smaller, and a stranger must not make the server hold more.
    static constexpr std::uint64_t kMaxPayloadBeforeLogin = std::uint64_t{1} << 20;

    /// Owns the selector; the logger and the manager outlive the thread. Takes the header reader of the
    /// process's current protocol version from the version registry; ServerException "IllegalArgument"
    /// without a registry, "UnsupportedVersion" when its current version is not registered. A connection
    /// that has not logged in within login_timeout is dropped (zero: never).
    ThreadSelect(Support::ILogger& logger, std::unique_ptr<Protocol::Selector> selector,
                 WorkspaceManager& manager, std::chrono::seconds login_timeout = kDefaultLoginTimeout);
    /// Joins the thread, then drops every partial message and the selector with its sockets.
    ~ThreadSelect() override;

    Protocol::Selector& GetSelector() const { return *selector_; }
    /// Reads what the socket has for its current message; a complete message goes to the workspace.
    void ProcessRead(const Protocol::SharedSocketPtr& socket);
    /// Connections with a message under way. This thread only.
    std::size_t GetPartialCount() const { return partial_.size(); }

protected:
    // Thread
    void DoExecute() override;
    /// Shortens the selector's wait and interrupts it.
    void DoStop() override;

private:
    /// One connection's message under way: the chain it is read into, the writer at the end of the
    /// bytes received, and the message once its header is decoded.
    struct PartialMessage {
        Protocol::BufferDescriptorPtr first;
        std::unique_ptr<Protocol::BufferDescriptorWriter> writer;
        std::uint64_t received = 0;
        std::unique_ptr<Protocol::BKPMessage> message;

        PartialMessage();
        PartialMessage(PartialMessage&&) noexcept;
        ~PartialMessage();
    };

    /// Reads up to missing bytes into the partial message; the count read, or nothing when the
    /// connection was dropped (the partial message is then gone).
    std::optional<std::uint64_t> ReadData(const Protocol::SharedSocketPtr& socket, PartialMessage& partial,
                                          std::uint64_t missing);
    /// Takes the socket out of the selector, discards its partial message and sends its workspace to
    /// be closed.
    void DropConnection(const Protocol::SharedSocketPtr& socket);
    /// Drops the connections that have not logged in within the login time-out.
    void DropLoginOverdue();

    Support::ILogger& logger_;
    std::unique_ptr<Protocol::Selector> selector_;
    WorkspaceManager& manager_;
    const Protocol::MsgDeserializer* deserializer_;
    const std::chrono::seconds login_timeout_;
    // Keyed by socket identity; only this thread touches it.
    std::map<const Protocol::ISocket*, PartialMessage> partial_;
};

}  // namespace Tavrin::Server
