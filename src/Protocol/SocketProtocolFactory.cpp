#include "Protocol/SocketProtocolFactory.h"

#include <atomic>
#include <mutex>

#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/SocketContextTcpIp.h"

namespace Tavrin::Protocol {

namespace {

// Created and destroyed at start-up and shutdown; read by every socket and selector in between.
std::mutex g_protocol_mutex;
std::unique_ptr<SocketProtocolTcpIp> g_protocol;
std::atomic<AbstractSocketProtocolTcpIp*> g_protocol_view{nullptr};

}  // namespace

void CreateSocketProtocolTcpIp(Support::ILogger* logger) {
    std::lock_guard lock(g_protocol_mutex);
    if (g_protocol != nullptr) {
        throw CommunicationsException(kProtocolExists);
    }
    g_protocol = std::make_unique<SocketProtocolTcpIp>(logger);
    g_protocol_view.store(g_protocol.get());
}

void DestroySocketProtocol() {
    std::lock_guard lock(g_protocol_mutex);
    g_protocol_view.store(nullptr);
    g_protocol.reset();
}

AbstractSocketProtocolTcpIp* GetSocketProtocol() { return g_protocol_view.load(); }

AbstractSocketProtocolTcpIp& RequireSocketProtocol() {
    AbstractSocketProtocolTcpIp* protocol = GetSocketProtocol();
    if (protocol == nullptr) {
        throw CommunicationsException(kInvalidState);
    }
    return *protocol;
}

std::unique_ptr<ISocketContext> CreateSocketContext(const std::string& host, std::uint16_t port,
                                                    bool reuse_address, bool non_blocking, bool listen,
                                                    bool tls, AddressFamilyMode mode) {
    if (tls) {
        throw CommunicationsException(kUnsupportedFunction);
    }
    AbstractSocketProtocolTcpIp& protocol = RequireSocketProtocol();
    auto context = std::make_unique<SocketContextTcpIp>(mode);
    context->SetAddress(host, port);
    context->SetReuseAddress(reuse_address);
    protocol.InitializeContext(context.get(), non_blocking, listen);
    return context;
}

}  // namespace Tavrin::Protocol
