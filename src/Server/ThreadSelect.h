#pragma once

// The thread that reads client connections (but one that a worker has borrowed, see ReadHandover). It
// waits on the connection selector and reads each ready socket without blocking; bytes come in any fragments,
// so for every connection it keeps the message assembled so far: first the 20-byte header, then as many
// payload bytes as the header announces. A complete message becomes a task on the connection's workspace.
//
// Each read asks for no more than the current message still lacks, into the block being filled, so a
// half-received message holds only the blocks its bytes arrived in, and bytes of the next message stay
// in the socket until the next pass. A header the deserializer refuses (a version the server does not
// serve, a payload over the maximum size, a bad field) drops that connection and no other.
//
// What the server holds of received messages is bounded (the checks are the MessageReader's, shared with
// the workers that borrow connections). Each message reserves its length once its header is read; a
// connection whose messages waiting for a worker reach the per-connection bound is left out of the
// selector's waits until they drain (the client's sends back up meanwhile), but for small messages within
// the reader's kCancelRoom (a cancel), and a message that would take the server over its bound waits, with
// its payload unread, until others are served. A connection left out of the waits is still watched for its
// end, which drops it. A message under way
// that gets no byte for the read time-out drops its connection, and its reservation with it.
// Each pass takes back in the connections that may go on, and the borrowed connections whose request has
// run for the loan time; while any connection is lent no wait is longer than that.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "Protocol/BufferDescriptor.h"
#include "Protocol/ISocket.h"
#include "Server/HeldBytes.h"
#include "Server/MemoryReturn.h"
#include "Server/MessageReader.h"
#include "Server/SelectorPass.h"
#include "Server/ServerDefaults.h"
#include "Support/Thread.h"

namespace Tavrin::Protocol {
class BKPMessage;
class BufferDescriptorWriter;
class MsgDeserializer;
class Selector;
}  // namespace Tavrin::Protocol

namespace Tavrin::Support {
class ErrorException;
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Server {

class WorkspaceManager;

class ThreadSelect final : public Support::Thread {
public:
    static constexpr std::chrono::seconds kDefaultLoginTimeout = Server::kDefaultLoginTimeout;
    static constexpr std::uint64_t kMaxPayloadBeforeLogin = MessageReader::kMaxPayloadBeforeLogin;
    /// The heap's free memory is given back to the system once nothing is held, on a thread of its own
    /// (see MemoryReturn), after any of: this many connections have gone; messages of this many bytes were
    /// held at once; a connection went whose messages came to this many bytes over its life, or after
    /// whose going what the server held for clients (messages, parameter data, stored results) and gave
    /// back came to as many; this many such bytes were given back, clients connected or not; or, once
    /// nothing has been held for kTrimWhenIdleAfter, a connection went or kTrimWhenIdleBytes were given
    /// back since the last trim.
    static constexpr std::uint32_t kTrimAfterConnections = 64;
    static constexpr std::uint64_t kTrimAfterHeldBytes = std::uint64_t{64} << 20;
    static constexpr std::uint64_t kTrimAfterConnectionBytes = std::uint64_t{8} << 20;
    static constexpr std::uint64_t kTrimAfterGivenBackBytes = std::uint64_t{32} << 20;
    static constexpr std::chrono::seconds kTrimWhenIdleAfter{2};
    static constexpr std::uint64_t kTrimWhenIdleBytes = std::uint64_t{1} << 20;

    /// Owns the selector; the logger and the manager outlive the thread. Takes the header reader of the
    /// process's current protocol version from the version registry; ServerException "IllegalArgument"
    /// without a registry, "UnsupportedVersion" when its current version is not registered. A connection
    /// that has not logged in within login_timeout is dropped (zero: never), and one whose message under
    /// way has had no byte for read_timeout (zero: never). Received messages count against the resource
    /// bounds of the manager's registry, each on its client's tally. A wait on the selector that fails is
    /// followed by a pause (see SelectPacing); pause replaces the default one.
    ThreadSelect(Support::ILogger& logger, std::unique_ptr<Protocol::Selector> selector,
                 WorkspaceManager& manager, std::chrono::seconds login_timeout = kDefaultLoginTimeout,
                 std::chrono::milliseconds read_timeout = kDefaultReadTimeout,
                 SelectPacing::Pause pause = {});
    /// Joins the thread, then drops every partial message and the selector with its sockets.
    ~ThreadSelect() override;

    Protocol::Selector& GetSelector() const { return *selector_; }
    /// Reads what the socket has for its current message; a complete message goes to the workspace.
    void ProcessRead(const Protocol::SharedSocketPtr& socket);
    /// Connections with a message under way. This thread only.
    std::size_t GetPartialCount() const { return partial_.size(); }
    /// Takes back in the paused connections that may go on: their queues have drained, or the message
    /// each waits with now fits the server's bound. This thread only; each pass does it.
    void ResumePaused();
    /// Bytes of received messages not yet served, under way or waiting, of every connection. Any thread.
    std::uint64_t GetHeldBytes() const { return reader_.GetHeldBytes(); }
    /// What gives the heap's free memory back after bursts.
    MemoryReturn& GetMemoryReturn() { return memory_return_; }

protected:
    // Thread
    void DoExecute() override;
    /// Shortens the selector's wait and interrupts it, and ends a pause after a failed wait.
    void DoStop() override;

private:
    /// One connection's message under way: the chain it is read into, the writer at the end of the
    /// bytes received, and the message once its header is decoded.
    struct PartialMessage {
        Protocol::SharedSocketPtr socket;
        Protocol::BufferDescriptorPtr first;
        std::unique_ptr<Protocol::BufferDescriptorWriter> writer;
        std::uint64_t received = 0;
        std::unique_ptr<Protocol::BKPMessage> message;
        // Whether the connection had logged in when the header came, and its client's tally then.
        bool logged_in = false;
        std::shared_ptr<Support::ResourceTally> client;
        // Empty until the message's length fits the server's bound.
        HeldBytes held;
        // When the last byte arrived, or the connection was last taken back into the waits.
        std::chrono::steady_clock::time_point progress = std::chrono::steady_clock::now();

        PartialMessage();
        PartialMessage(PartialMessage&&) noexcept;
        ~PartialMessage();
    };

    /// ProcessRead for a connection the select thread reads now.
    void ReadMessage(const Protocol::SharedSocketPtr& socket);
    /// Reads up to missing bytes into the partial message; the count read, or nothing when the
    /// connection was dropped (the partial message is then gone).
    std::optional<std::uint64_t> ReadData(const Protocol::SharedSocketPtr& socket, PartialMessage& partial,
                                          std::uint64_t missing);
    /// Takes the socket out of the selector, discards its partial message and sends its workspace to
    /// be closed.
    void DropConnection(const Protocol::SharedSocketPtr& socket);
    /// Logs a header refused as too large at Warning, with the client's address and the lengths.
    void LogTooLarge(const Protocol::ISocket& socket, const Support::ErrorException& error);
    /// A header that cannot be decoded, logged at Error with the client's address and port.
    void LogUnreadableHeader(const Protocol::ISocket& socket, const Support::ErrorException& error);
    /// Drops the connections that have not logged in within the login time-out.
    void DropLoginOverdue();
    /// Drops the connections whose message under way has had no byte for the read time-out; a connection
    /// that the server itself left out of the waits is not counted against.
    void DropStalled();
    /// Whether the paused connection may be read again: its queue has drained, or the message it waits
    /// with fits the server's bound.
    bool MayResume(const Protocol::ISocket& socket);
    /// Asks for free heap memory to be given back to the system once nothing is held, after a burst of
    /// connections or of large messages, after much was given back, or once idle (see kTrimAfterConnections).
    void TrimAfterBurst();
    /// Leaves the connection out of the selector's waits until MayResume.
    void Pause(const Protocol::SharedSocketPtr& socket);

    Support::ILogger& logger_;
    SelectPacing pacing_;
    std::unique_ptr<Protocol::Selector> selector_;
    WorkspaceManager& manager_;
    // Shared with the borrowing workers through the read handover, which lets it go before it goes.
    MessageReader reader_;
    // Gone before the reader and the manager, which its gate reads.
    MemoryReturn memory_return_;
    const std::chrono::seconds login_timeout_;
    const std::chrono::milliseconds read_timeout_;
    // The selector's own wait, which a pass shortens while connections are lent.
    std::int32_t timeout_ms_ = 0;
    // Keyed by socket identity; only this thread touches them.
    std::map<const Protocol::ISocket*, PartialMessage> partial_;
    std::map<const Protocol::ISocket*, Protocol::SharedSocketPtr> paused_;
    // Since the last trim.
    std::uint32_t dropped_since_trim_ = 0;
    std::uint32_t large_dropped_since_trim_ = 0;
    std::uint64_t most_held_since_trim_ = 0;
    std::uint64_t given_back_since_trim_ = 0;
    bool large_given_back_ = false;
    // The last pass that found bytes held.
    std::chrono::steady_clock::time_point last_held_ = std::chrono::steady_clock::now();
};

}  // namespace Tavrin::Server
