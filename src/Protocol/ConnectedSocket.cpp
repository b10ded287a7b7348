/*
 * Each transfer takes the lock of its own direction and then runs the base class's operation, so
 * Peek and Read exclude each other while a Write can proceed beside them.
 */
#include "Protocol/ConnectedSocket.h"

#include <utility>

namespace Tavrin::Protocol {

using Support::CriticalSectionLock;

ConnectedSocket::ConnectedSocket(Support::ILogger* logger, std::unique_ptr<ISocketContext> context)
    : AbstractSocket(logger, std::move(context)) {}

std::int32_t ConnectedSocket::Peek(std::span<std::byte> buffer) {
    CriticalSectionLock lock(read_lock_);
    return AbstractSocket::Peek(buffer);
}

std::int32_t ConnectedSocket::Read(std::span<std::byte> buffer) {
    CriticalSectionLock lock(read_lock_);
    return AbstractSocket::Read(buffer);
}

std::int32_t ConnectedSocket::Write(std::span<const std::byte> data) {
    // The same lock that GetMessageLock() hands out.
    CriticalSectionLock lock(write_lock_);
    return AbstractSocket::Write(data);
}

}  // namespace Tavrin::Protocol
