/*
 * Keeps the one socket protocol object of the process and builds contexts through it. The two
 * create functions and the destroy function change the owning pointer under a mutex, then publish
 * or clear a raw pointer that lookups read without locking. A protocol must therefore exist before
 * CreateSocketContext is called, which otherwise throws before resolving the host.
 */
#include "Protocol/SocketProtocolFactory.h"

#include <atomic>
#include <mutex>

#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/SocketContextSsl.h"
#include "Protocol/SocketContextTcpIp.h"
#include "Protocol/SocketProtocolSsl.h"

namespace Tavrin::Protocol {

namespace {

// Created and destroyed at start-up and shutdown; read by every socket and selector in between.
std::mutex g_protocol_mutex;
std::unique_ptr<SocketProtocolTcpIp> g_protocol;
// Non-owning copy of g_protocol, written only with the mutex held; it stays valid until
// DestroySocketProtocol runs.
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

void CreateSocketProtocolSsl(Support::ILogger* logger, bool server,
                             const Support::tavrin_wstring& certificate_file,
                             const Support::tavrin_wstring& key_file,
                             const std::map<Support::tavrin_wstring, Support::tavrin_wstring>& settings) {
    std::lock_guard lock(g_protocol_mutex);
    if (g_protocol != nullptr) {
        throw CommunicationsException(kProtocolExists);
    }
    // Loading the certificate or key can throw here, before either global is touched, so a failed
    // start leaves no protocol and creation can be tried again.
    auto inner = std::make_unique<SocketProtocolSsl>(logger, server, certificate_file, key_file, settings);
    g_protocol = std::make_unique<SocketProtocolTcpIp>(logger, std::move(inner));
    g_protocol_view.store(g_protocol.get());
}

void DestroySocketProtocol() {
    std::lock_guard lock(g_protocol_mutex);
    // Cleared before the object is deleted, so that a lookup during its destruction gets null
    // rather than a dying protocol.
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
    AbstractSocketProtocolTcpIp& protocol = RequireSocketProtocol();
    if (!tls) {
        auto context = std::make_unique<SocketContextTcpIp>(mode);
        // Address and reuse flag come first, because InitializeContext makes the descriptor from
        // them and binds it when listen is set.
        context->SetAddress(host, port);
        context->SetReuseAddress(reuse_address);
        protocol.InitializeContext(context.get(), non_blocking, listen);
        return context;
    }
    // The TLS protocol's InitializeContext accepts no other context type and stores the new TLS
    // object in it.
    auto context = std::make_unique<SocketContextSsl>(mode);
    context->SetAddress(host, port);
    context->SetReuseAddress(reuse_address);
    protocol.InitializeContext(context.get(), non_blocking, listen);
    // A plain protocol makes no TLS object: such a socket would carry its clients in the clear.
    if (context->GetSsl() == nullptr) {
        throw CommunicationsException(kSSLInvalidCTX);
    }
    return context;
}

}  // namespace Tavrin::Protocol
