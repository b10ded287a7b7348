#include "Protocol/SocketContextSsl.h"

#include <openssl/bio.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "Platform/PosixSocket.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/SslHandshakeTimer.h"

namespace Tavrin::Protocol {

using Support::CriticalSectionLock;

namespace {

// The library's own socket channel writes with write(), which raises SIGPIPE on a connection the peer
// has left and would end the process. This channel sends without the signal, as every other send of
// the server does; the descriptor stays the context's.
int DescriptorOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int ChannelWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const Platform::IoResult result =
        Platform::Send(DescriptorOf(bio), data, static_cast<std::size_t>(length));
    if (result.error == 0) {
        return static_cast<int>(result.bytes);
    }
    if (Platform::IsWouldBlock(result.error)) {
        BIO_set_retry_write(bio);
    }
    // The library reports a failed system call through errno.
    errno = result.error;
    return -1;
}

int ChannelRead(BIO* bio, char* buffer, int size) {
    BIO_clear_retry_flags(bio);
    const Platform::IoResult result =
        Platform::Receive(DescriptorOf(bio), buffer, static_cast<std::size_t>(size), false);
    if (result.error == 0) {
        if (result.bytes == 0) {
            // Lets the library tell a peer that left without the TLS close.
            BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
        }
        return static_cast<int>(result.bytes);
    }
    if (Platform::IsWouldBlock(result.error)) {
        BIO_set_retry_read(bio);
    }
    errno = result.error;
    return -1;
}

long ChannelControl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        default:
            return 0;
    }
}

int ChannelCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* ChannelMethod() {
    // Made once and kept for the life of the process, as the library keeps its own methods.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "Tavrin socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, ChannelWrite);
            BIO_meth_set_read(made, ChannelRead);
            BIO_meth_set_ctrl(made, ChannelControl);
            BIO_meth_set_create(made, ChannelCreate);
        }
        return made;
    }();
    return method;
}

}  // namespace

SocketContextSsl::SocketContextSsl(AddressFamilyMode mode) : SocketContextTcpIp(mode) {}

SocketContextSsl::~SocketContextSsl() { EndHandshakeWatch(); }

std::unique_ptr<ISocketContext> SocketContextSsl::Clone() const {
    SSL_CTX* tls_context = nullptr;
    {
        CriticalSectionLock lock(ssl_lock_);
        if (ssl_ == nullptr) {
            throw CommunicationsException(kSSLInvalidSSL);
        }
        tls_context = SSL_get_SSL_CTX(ssl_.get());
    }
    auto clone = std::make_unique<SocketContextSsl>(GetAddressFamilyMode());
    CopyStateTo(*clone);
    SslPtr ssl(SSL_new(tls_context));
    if (ssl == nullptr) {
        throw CommunicationsException(kSSLCreationFailure);
    }
    clone->SetSsl(std::move(ssl));
    return clone;
}

void SocketContextSsl::SetSocket(Platform::UniqueFd descriptor) {
    SocketContextTcpIp::SetSocket(std::move(descriptor));
    BindSsl();
}

void SocketContextSsl::SetSsl(SslPtr ssl) {
    {
        CriticalSectionLock lock(ssl_lock_);
        ssl_ = std::move(ssl);
        handshake_done_ = false;
    }
    BindSsl();
}

void SocketContextSsl::BindSsl() {
    const SocketDescriptor descriptor = GetSocket();
    CriticalSectionLock lock(ssl_lock_);
    if (ssl_ == nullptr || descriptor == kNoSocketDescriptor) {
        return;
    }
    // The channel leaves the descriptor open when it goes: the context closes it.
    const BIO_METHOD* method = ChannelMethod();
    BIO* channel = method != nullptr ? BIO_new(method) : nullptr;
    if (channel == nullptr) {
        throw CommunicationsException(kSSLBioCreationFailure);
    }
    BIO_set_data(channel, reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor)));
    // One channel both ways: the object takes the one reference.
    SSL_set_bio(ssl_.get(), channel, channel);
}

std::string SocketContextSsl::GetPeerName() const {
    CriticalSectionLock lock(ssl_lock_);
    return peer_name_.empty() ? GetHost() : peer_name_;
}

void SocketContextSsl::SetPeerName(std::string name) {
    CriticalSectionLock lock(ssl_lock_);
    peer_name_ = std::move(name);
}

void SocketContextSsl::WatchHandshake(std::shared_ptr<SslHandshakeTimer> timer,
                                      std::chrono::steady_clock::time_point deadline) {
    CriticalSectionLock lock(ssl_lock_);
    EndHandshakeWatch();
    handshake_deadline_ = deadline;
    timer->Watch(this, static_cast<int>(GetSocket()), GetAddressText(), deadline);
    timer_ = std::move(timer);
}

void SocketContextSsl::EndHandshakeWatch() {
    CriticalSectionLock lock(ssl_lock_);
    if (timer_ != nullptr) {
        timer_->Forget(this);
        timer_.reset();
    }
}

}  // namespace Tavrin::Protocol
