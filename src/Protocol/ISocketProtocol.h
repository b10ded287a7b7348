#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Tavrin::Protocol {

class ISocket;
class ISocketContext;

/// Carries out every socket operation on a context: plain TCP/IP, or TLS as an inner protocol of it.
/// One protocol serves the whole process and must outlive every socket.
class ISocketProtocol {
public:
    virtual ~ISocketProtocol() = default;

    /// Accepts one connection on an open listening context. The socket is the caller's; null when an
    /// inner protocol yields none.
    virtual std::unique_ptr<ISocket> Accept(ISocketContext* context, std::uint32_t timeout_seconds) = 0;
    virtual bool Connect(ISocketContext* context, std::uint32_t timeout_seconds) = 0;
    /// Does nothing for a null or closed context.
    virtual void Disconnect(ISocketContext* context) = 0;
    virtual std::int32_t Peek(ISocketContext* context, std::span<std::byte> buffer) = 0;
    virtual std::int32_t Read(ISocketContext* context, std::span<std::byte> buffer) = 0;
    virtual std::int32_t Write(ISocketContext* context, std::span<const std::byte> data) = 0;
    virtual std::string GetRemoteIP(ISocketContext* context) = 0;
    /// Creates the context's descriptor for its address; with listen set, binds and listens.
    virtual void InitializeContext(ISocketContext* context, bool non_blocking, bool listen) = 0;
};

}  // namespace Tavrin::Protocol
