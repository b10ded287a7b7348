#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Protocol/ISocket.h"
#include "Protocol/ISocketContext.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Support {
class ILogger;
}

namespace Tavrin::Protocol {

/// The common part of the server's sockets over a context that the socket owns. Every operation goes
/// to the process-wide socket protocol, which must outlive the socket.
class AbstractSocket : public ISocket {
public:
    /// Throws CommunicationsException "IllegalArgument" without a logger or a context.
    AbstractSocket(Support::ILogger* logger, std::unique_ptr<ISocketContext> context);
    /// Disconnects (dropping any failure) and closes the descriptor with the context.
    ~AbstractSocket() override;
    AbstractSocket(const AbstractSocket&) = delete;
    AbstractSocket& operator=(const AbstractSocket&) = delete;

    // ISocket
    SocketDescriptor GetSocket() const override;
    /// Not supported here: CommunicationsException "UnsupportedFunction".
    std::unique_ptr<ISocket> Accept(std::uint32_t timeout_seconds) override;
    /// Not supported here: CommunicationsException "UnsupportedFunction".
    bool Connect(std::uint32_t timeout_seconds) override;
    /// Takes only the socket's own lock, never the read or write lock, so that it does not wait for a
    /// read or write blocked on the connection: the shutdown ends those instead.
    void Disconnect() override;
    std::int32_t Peek(std::span<std::byte> buffer) override;
    std::int32_t Read(std::span<std::byte> buffer) override;
    std::int32_t Write(std::span<const std::byte> data) override;
    std::string GetRemoteIP() const override;
    bool HasPendingData() override;
    std::uint64_t GetReadableBytes() const override;
    bool WaitsToWrite() override;

protected:
    Support::ILogger& GetLogger() const { return *logger_; }
    ISocketContext* GetContext() const { return context_.get(); }

private:
    Support::ILogger* logger_;
    std::unique_ptr<ISocketContext> context_;
    mutable Support::CriticalSection lock_;
};

}  // namespace Tavrin::Protocol
