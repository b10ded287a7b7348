/*
 * Forwards a socket's operations to the process-wide protocol object, handing it the context that
 * this object owns and that holds the descriptor. Reading, peeking and writing take no lock here,
 * while GetSocket, GetRemoteIP and Disconnect take turns on the socket's own lock. Operations that
 * cannot do without a protocol go through RequireSocketProtocol; the three state queries answer
 * false or 0 when there is none.
 */
#include "Protocol/AbstractSocket.h"

#include <utility>

#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/SocketProtocolFactory.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {

using Support::CriticalSectionLock;

AbstractSocket::AbstractSocket(Support::ILogger* logger, std::unique_ptr<ISocketContext> context)
    : logger_(logger), context_(std::move(context)) {
    // Both are tested once here because later code dereferences them without a test.
    if (logger_ == nullptr || context_ == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
}

AbstractSocket::~AbstractSocket() {
    // A missing protocol is a shutdown-order fault; the context still closes the descriptor.
    if (AbstractSocketProtocolTcpIp* protocol = GetSocketProtocol(); protocol != nullptr) {
        try {
            protocol->Disconnect(context_.get());
        } catch (const Support::ErrorException&) {
            // Logged by the protocol; a destructor goes on.
        } catch (...) {
            // Not the protocol's own failure (memory running out): a destructor must not throw, and the
            // context closes the descriptor either way.
        }
    }
}

SocketDescriptor AbstractSocket::GetSocket() const {
    CriticalSectionLock lock(lock_);
    return context_->GetSocket();
}

std::unique_ptr<ISocket> AbstractSocket::Accept(std::uint32_t) {
    throw CommunicationsException(kUnsupportedFunction);
}

bool AbstractSocket::Connect(std::uint32_t) { throw CommunicationsException(kUnsupportedFunction); }

void AbstractSocket::Disconnect() {
    // The protocol's Disconnect takes a lock of its own, so the order is socket lock first,
    // protocol lock second. Code that took them the other way round could deadlock.
    CriticalSectionLock lock(lock_);
    RequireSocketProtocol().Disconnect(context_.get());
}

// Peek, Read and Write hold no lock: a blocked call that held lock_ would keep Disconnect, which
// needs it, from ending that call.
std::int32_t AbstractSocket::Peek(std::span<std::byte> buffer) {
    return RequireSocketProtocol().Peek(context_.get(), buffer);
}

std::int32_t AbstractSocket::Read(std::span<std::byte> buffer) {
    return RequireSocketProtocol().Read(context_.get(), buffer);
}

std::int32_t AbstractSocket::Write(std::span<const std::byte> data) {
    return RequireSocketProtocol().Write(context_.get(), data);
}

bool AbstractSocket::HasPendingData() {
    AbstractSocketProtocolTcpIp* protocol = GetSocketProtocol();
    return protocol != nullptr && protocol->HasPendingData(context_.get());
}

std::uint64_t AbstractSocket::GetReadableBytes() const {
    AbstractSocketProtocolTcpIp* protocol = GetSocketProtocol();
    return protocol != nullptr ? protocol->GetReadableBytes(context_.get()) : 0;
}

bool AbstractSocket::WaitsToWrite() {
    AbstractSocketProtocolTcpIp* protocol = GetSocketProtocol();
    return protocol != nullptr && protocol->WaitsToWrite(context_.get());
}

std::string AbstractSocket::GetRemoteIP() const {
    CriticalSectionLock lock(lock_);
    return RequireSocketProtocol().GetRemoteIP(context_.get());
}

}  // namespace Tavrin::Protocol
