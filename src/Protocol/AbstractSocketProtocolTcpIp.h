#pragma once

// The TCP/IP socket protocol over POSIX sockets: resolves, creates, binds, listens, accepts, reads,
// peeks, writes, polls and disconnects on socket contexts. An inner protocol (TLS) takes over the
// handshake of each accepted connection, the reads, peeks and writes and the shutdown.
//
// Disconnect shuts the connection down but leaves the descriptor to its context, which closes it when
// the last holder of the socket lets go: a number still known to the selector or a worker is never
// handed to a new connection meanwhile.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/SocketPoll.h"
#include "Platform/UniqueFd.h"
#include "Protocol/ISocket.h"
#include "Protocol/ISocketProtocol.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Platform {
struct SocketResult;
}

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Protocol {

class SocketContextTcpIp;

class AbstractSocketProtocolTcpIp : public ISocketProtocol {
public:
    ~AbstractSocketProtocolTcpIp() override;
    AbstractSocketProtocolTcpIp(const AbstractSocketProtocolTcpIp&) = delete;
    AbstractSocketProtocolTcpIp& operator=(const AbstractSocketProtocolTcpIp&) = delete;

    // ISocketProtocol
    /// Null, and nothing logged, when the system refuses the accept for want of descriptors, buffers or
    /// memory: the connection stays in the backlog, and LastAcceptRefusal tells why. Null too when the
    /// pending connection went before it was taken (LastAcceptPassedOver).
    std::unique_ptr<ISocket> Accept(ISocketContext* context, std::uint32_t timeout_seconds) override;
    /// The errno with which the system refused the calling thread's last accept for want of a resource; 0
    /// when it did not. A refusal is answered without an exception: with no descriptor free, even making
    /// one can fail (a sanitizer's checks of its type need a pipe).
    static int LastAcceptRefusal() noexcept;
    /// True when the calling thread's last accept passed over a pending connection that went before it
    /// was taken (logged at Info); the next accept may succeed.
    static bool LastAcceptPassedOver() noexcept;
    bool Connect(ISocketContext* context, std::uint32_t timeout_seconds) override;
    void Disconnect(ISocketContext* context) override;
    /// kWouldBlock when a non-blocking socket has nothing yet; 0 at an orderly close.
    std::int32_t Peek(ISocketContext* context, std::span<std::byte> buffer) override;
    /// kWouldBlock when a non-blocking socket has nothing yet; 0 at an orderly close.
    std::int32_t Read(ISocketContext* context, std::span<std::byte> buffer) override;
    /// On a non-blocking socket whose send buffer is full, waits until it takes bytes again; so the
    /// result is at least 1 unless it throws. Only the writing thread waits, and no longer than the write
    /// time-out: a client that takes no byte for that long is logged and the write fails
    /// (CommunicationsException "WriteFailed"), so a client that stops reading cannot hold its writer.
    std::int32_t Write(ISocketContext* context, std::span<const std::byte> data) override;
    std::string GetRemoteIP(ISocketContext* context) override;
    void InitializeContext(ISocketContext* context, bool non_blocking, bool listen) override;

    /// Turns the context of a newly accepted connection into its socket; the context goes with the
    /// socket. An inner protocol overrides this to set up its handshake, which then advances as the
    /// connection is read; an override that returns null releases the context and closes its
    /// descriptor.
    virtual std::unique_ptr<ISocket> AcceptConnection(std::unique_ptr<ISocketContext> context,
                                                      std::uint32_t timeout_seconds);

    /// Whether the connection holds received bytes that its socket no longer shows as readable (an
    /// inner protocol's buffered bytes). The selector reports such a connection as ready.
    virtual bool HasPendingData(ISocketContext* context);
    /// The bytes of the connection's stream that have arrived and a read would return now: what the
    /// system holds for the socket, or the inner protocol's count.
    virtual std::uint64_t GetReadableBytes(ISocketContext* context);
    /// Whether the connection's next read must first send bytes of an inner protocol's own (its
    /// handshake's) that the socket did not take. The selector then watches it for room to send, too.
    virtual bool WaitsToWrite(ISocketContext* context);

    /// Waits up to timeout_ms until a descriptor is readable; the number of readable or invalid
    /// descriptors, 0 on time-out or when a signal cut the wait short. Throws "SelectFailed".
    std::int32_t Select(std::vector<Platform::PollDescriptor>& descriptors, std::int32_t timeout_ms);
    void Bind(ISocketContext* context);
    /// Marks the context open whatever the outcome.
    void Listen(ISocketContext* context);
    void SetNonBlockingIO(ISocketContext* context, bool non_blocking);
    /// The mode that SetNonBlockingIO last set on any socket.
    bool GetNonBlockingIO() const;
    /// How long a write waits for a client to take bytes, here and in the inner protocol; zero or
    /// negative: without limit (the default).
    void SetWriteTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds GetWriteTimeout() const;
    void SetReuseAddress(ISocketContext* context);
    /// Logs the failure of a system call and throws: ThreadInterruptException "IOError" for a
    /// connection that was reset, aborted or lost, else CommunicationsException with the key.
    [[noreturn]] void HandleSocketError(const char* key, SocketDescriptor descriptor, int error);

protected:
    /// Throws CommunicationsException "IllegalArgument" without a logger.
    AbstractSocketProtocolTcpIp(Support::ILogger* logger, std::unique_ptr<AbstractSocketProtocolTcpIp> inner);

    Support::ILogger& GetLogger() const { return *logger_; }
    /// Waits until the descriptor can take bytes, for at most the write time-out; on a failure or when
    /// the time ran out, logs it and throws as HandleSocketError does.
    void WaitUntilWritable(SocketDescriptor descriptor);
    AbstractSocketProtocolTcpIp* GetInnerProtocol() const { return inner_.get(); }

private:
    /// Accepts a connection on the listening context: the new descriptor, or the error of the system
    /// call. Throws CommunicationsException "InvalidSocket" when the context has no descriptor.
    Platform::SocketResult AcceptSocket(SocketContextTcpIp& listening);
    /// Shuts the connection down; the descriptor stays with its context, which closes it. The error of
    /// the system call, 0 when there was nothing left to shut down.
    int CloseSocket(SocketContextTcpIp& context);

    Support::ILogger* logger_;
    std::unique_ptr<AbstractSocketProtocolTcpIp> inner_;
    std::atomic<bool> non_blocking_{false};
    std::atomic<std::int64_t> write_timeout_ms_{0};
    // Serialises Disconnect across all sockets.
    Support::CriticalSection lock_;
};

/// The concrete TCP/IP protocol. A TLS protocol derives from it and serves as an inner protocol.
class SocketProtocolTcpIp : public AbstractSocketProtocolTcpIp {
public:
    explicit SocketProtocolTcpIp(Support::ILogger* logger,
                                 std::unique_ptr<AbstractSocketProtocolTcpIp> inner = nullptr);
};

}  // namespace Tavrin::Protocol
