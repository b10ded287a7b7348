#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

#include "Protocol/SocketContextTcpIp.h"
#include "Support/CriticalSection.h"

namespace Tavrin::Protocol {

class SslHandshakeTimer;

struct SslFree {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

/// The context of a TLS socket: a TCP/IP context with the connection's TLS object, which it owns and
/// binds to its descriptor. The library does not allow two threads in one TLS object at once, so every
/// call on it is made under the context's TLS lock; the lock is never held while waiting for the
/// socket, so a writer that waits for a slow client does not hold up the reader.
class SocketContextSsl final : public SocketContextTcpIp {
public:
    explicit SocketContextSsl(AddressFamilyMode mode);
    /// Stops the handshake watch first, so that its time-out can never shut a descriptor number down
    /// after the context has closed it and the system has handed it to another connection.
    ~SocketContextSsl() override;

    // ISocketContext
    /// A new context with its own TLS object from the TLS context of this one's. Throws
    /// CommunicationsException "SSLInvalidSSL" when this context has none, "SSLCreationFailure" when the
    /// library cannot make one.
    std::unique_ptr<ISocketContext> Clone() const override;
    /// Also binds the TLS object, when there is one, to the descriptor ("SSLBioCreationFailure").
    void SetSocket(Platform::UniqueFd descriptor) override;

    /// Null until the protocol made one. Use it under GetSslLock().
    SSL* GetSsl() const { return ssl_.get(); }
    /// Takes the object and binds it to the descriptor, if there is one yet.
    void SetSsl(SslPtr ssl);
    Support::CriticalSection& GetSslLock() const { return ssl_lock_; }

    /// The name the peer's certificate must carry on the connecting side; the host when none was set.
    std::string GetPeerName() const;
    void SetPeerName(std::string name);

    /// Whether the handshake finished; guarded by the TLS lock.
    bool IsHandshakeDone() const { return handshake_done_; }
    void SetHandshakeDone() { handshake_done_ = true; }
    /// Whether the unfinished handshake waits to send rather than to receive; guarded by the TLS lock.
    bool IsHandshakeWaitingToWrite() const { return handshake_waits_to_write_; }
    void SetHandshakeWaitingToWrite(bool waiting) { handshake_waits_to_write_ = waiting; }
    /// When an unfinished handshake gives up.
    std::chrono::steady_clock::time_point GetHandshakeDeadline() const { return handshake_deadline_; }
    /// Watches the handshake: when it has not finished by the deadline, the timer shuts the connection
    /// down, and the reader then finds it ended.
    void WatchHandshake(std::shared_ptr<SslHandshakeTimer> timer,
                        std::chrono::steady_clock::time_point deadline);
    /// Ends the watch; nothing when there is none. Any thread; takes the TLS lock.
    void EndHandshakeWatch();

private:
    void BindSsl();

    mutable Support::CriticalSection ssl_lock_;
    SslPtr ssl_;
    std::string peer_name_;
    bool handshake_done_ = false;
    bool handshake_waits_to_write_ = false;
    std::chrono::steady_clock::time_point handshake_deadline_{};
    std::shared_ptr<SslHandshakeTimer> timer_;
};

}  // namespace Tavrin::Protocol
