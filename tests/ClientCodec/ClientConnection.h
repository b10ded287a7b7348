#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ClientCodec/ClientCodec.h"
#include "ClientCodec/TlsClientChannel.h"

namespace Tavrin::Protocol {
class BKPMessage;
class IResponse;
class RequestDispatchable;
}  // namespace Tavrin::Protocol

namespace Tavrin::Protocol::Client {

/// A client's blocking TCP connection to a server, in the clear or under TLS, speaking version 4.3.6
/// through the client codec. Messages are numbered from 1 in the order they are made.
class ClientConnection {
public:
    /// The read limit of a connection to 127.0.0.1 made by port alone.
    static constexpr int kLoopbackReadLimitSeconds = 60;

    /// Connects to the host (a name or an address) at the port; IsConnected says whether it worked. With
    /// a read limit, the connect and each read wait at most that many seconds (against a hung server) and
    /// then fail (TimedOut says so); each send is bounded by the same limit, so that a server that stops
    /// reading cannot hold a test forever. Small buffers ask for segments of 1 KiB and take a receive
    /// buffer of 4 KiB: the system sizes the server's send buffer by the segments, so that the server's
    /// writes to a client that does not read wait after tens of KiB instead of megabytes.
    enum class Buffers { kSystem, kSmall };
    /// A source address (one of 127.0.0.0/8, say) binds the connection's end to it first.
    ClientConnection(const std::string& host, std::uint16_t port, int read_limit_seconds = 0,
                     Buffers buffers = Buffers::kSystem, const std::string& source = {});
    /// Connects to 127.0.0.1 with a read limit of a minute.
    explicit ClientConnection(std::uint16_t port);
    /// Connects under TLS; IsConnected says whether the handshake worked, GetTls()->GetFailureKey() why
    /// not.
    ClientConnection(const std::string& host, std::uint16_t port, const TlsOptions& tls,
                     int read_limit_seconds = 60);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    bool IsConnected() const { return tls_ != nullptr ? tls_->IsConnected() : fd_ >= 0; }
    /// Why a connection in the clear could not be made: the resolver's or the system's text for the last
    /// address tried ("Connection refused"); empty when connected.
    const std::string& GetConnectFailure() const { return connect_failure_; }
    /// The socket of a connection in the clear, for a client that reads and writes it itself; -1 under TLS.
    int NativeHandle() const { return tls_ != nullptr ? -1 : fd_; }
    /// True when the connect or the last read failed for running out of the read limit.
    bool TimedOut() const { return tls_ != nullptr ? tls_->TimedOut() : timed_out_; }
    /// The TLS channel; null in the clear.
    TlsClientChannel* GetTls() { return tls_.get(); }
    ClientCodec& Codec() { return codec_; }
    /// A new message with the next message id.
    std::unique_ptr<BKPMessage> NewMessage();
    /// Sends the message and reads the reply; null when the server closed the connection instead of
    /// answering. Throws what the codec's readers throw for a reply they cannot read.
    std::unique_ptr<BKPMessage> Exchange(BKPMessage& message);
    /// The bytes of a message of one action with the requests, under the next message id.
    Bytes Encode(std::vector<std::unique_ptr<RequestDispatchable>> requests);
    /// Sends the bytes; under TLS in one record for up to 16 KiB. False when the connection failed.
    bool Send(const Bytes& bytes);
    /// Sends one action with the requests and reads the reply, as Exchange does.
    std::unique_ptr<BKPMessage> Exchange(std::vector<std::unique_ptr<RequestDispatchable>> requests);
    /// Reads the next message the server sends (a further reply to a read); null at the connection's end.
    std::unique_ptr<BKPMessage> ReadReply();
    /// The responses of the reply's done payload, in order; empty when there is none.
    static std::vector<const IResponse*> Responses(BKPMessage& reply);
    /// Waits until the server closes the connection; true when it did (a read found its end).
    bool WaitForClose();

private:
    /// One whole message as received, or nullopt at the end of the connection.
    std::optional<Bytes> ReadMessage();
    bool ReadExactly(std::uint8_t* buffer, std::size_t count);

    int fd_ = -1;
    std::string connect_failure_;
    bool timed_out_ = false;
    std::unique_ptr<TlsClientChannel> tls_;
    ClientCodec codec_;
    std::uint32_t next_message_id_ = 1;
};

}  // namespace Tavrin::Protocol::Client
