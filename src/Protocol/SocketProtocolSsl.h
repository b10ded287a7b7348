#pragma once

// TLS on the server's connections through OpenSSL, as the inner protocol of the TCP/IP protocol.
//
// The accepting side never runs a handshake on the thread that accepts: an accepted connection gets a
// TLS object in the accepting state and becomes a socket at once. Its handshake advances, without
// blocking, on the thread that reads the connection, each time the client's bytes arrive; the reads
// then go on where it ended. When its bytes do not fit the socket, the selector reports the connection
// again once the socket takes bytes. A timer bounds the handshake, and shuts the connection down when
// the client has not finished it in time. A connection whose handshake fails is ended by its reader like
// any broken connection, and its descriptor and context go with its socket.
//
// Sockets are non-blocking; every library call on a connection is made under its context's TLS lock,
// and the lock is never held while waiting for the socket. The library may hold bytes that it has
// taken from the socket and decrypted but not handed out (HasPendingData): the selector asks for them,
// since the socket no longer shows them as readable.

#include <openssl/ssl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

class SocketContextSsl;
class SslHandshakeTimer;

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

class SocketProtocolSsl final : public SocketProtocolTcpIp {
public:
    using Settings = std::map<Support::tavrin_wstring, Support::tavrin_wstring>;

    /// The longest a handshake may take, whatever the accept time limit says (0 included).
    static constexpr std::uint32_t kMaxHandshakeSeconds = 30;

    /// The server side loads the PEM certificate chain and the PEM private key; the connecting side
    /// takes the certificate file as its trusted certificates. The settings "SSLALLOWHOSTMISMATCH",
    /// "SSLALLOWEXPIREDCERT" and "SSLALLOWSELFSIGN" relax the connecting side's checks. Throws
    /// CommunicationsException "NullSSLCertFile", "NullSSLKeyFile", "SSLContextCreationFailure",
    /// "SSLBadCert" or "SSLBadPrivateKey". Logs a Warning when others may read the key file.
    SocketProtocolSsl(Support::ILogger* logger, bool server, const Support::tavrin_wstring& certificate_file,
                      const Support::tavrin_wstring& key_file, const Settings& settings);
    ~SocketProtocolSsl() override;

    // ISocketProtocol
    /// The TLS handshake of the connecting side, after the TCP connection was made; bounded by the time
    /// limit (0: kMaxHandshakeSeconds). Checks the context's peer name (by default its host) with the
    /// library: subject alternative names, then the common name. Throws "SSLBadCert", "SSLInvalidSSL",
    /// "SSLInvalidHost" or the key of the certificate's verification error; false for any other failure.
    bool Connect(ISocketContext* context, std::uint32_t timeout_seconds) override;
    /// Sends the TLS close when the handshake finished; the TCP/IP protocol shuts the socket down.
    void Disconnect(ISocketContext* context) override;
    std::int32_t Peek(ISocketContext* context, std::span<std::byte> buffer) override;
    /// Advances an unfinished handshake first; kWouldBlock while it or the data waits for the client.
    /// 0 when the peer closed, with or without the TLS close. A failed handshake throws the key of
    /// its verification result ("SSLConnFailed" for a peer that does not speak TLS).
    std::int32_t Read(ISocketContext* context, std::span<std::byte> buffer) override;
    /// Sends all the bytes given (at most 2^31 - 1) or throws: a write the library refuses is a failure.
    std::int32_t Write(ISocketContext* context, std::span<const std::byte> data) override;
    /// Gives the context a TLS object, bound to its descriptor. Throws "IllegalArgument",
    /// "SSLInvalidCTX", "SSLCreationFailure" or "SSLBioCreationFailure".
    void InitializeContext(ISocketContext* context, bool non_blocking, bool listen) override;

    // AbstractSocketProtocolTcpIp
    /// The socket at once, its handshake still to come, watched for the smaller of the time limit and
    /// kMaxHandshakeSeconds.
    std::unique_ptr<ISocket> AcceptConnection(std::unique_ptr<ISocketContext> context,
                                              std::uint32_t timeout_seconds) override;
    bool HasPendingData(ISocketContext* context) override;
    /// The plaintext decrypted and not yet handed out; 0 before the handshake has finished.
    std::uint64_t GetReadableBytes(ISocketContext* context) override;
    /// While the accepting side's handshake waits for the client to take its bytes.
    bool WaitsToWrite(ISocketContext* context) override;

    /// The message key of an X.509 verification result; "SSLConnFailed" for 0 (verification passed and
    /// the handshake failed for another reason).
    static const char* VerificationErrorKey(long result);
    /// The time a handshake may take for an accept time limit.
    static std::uint32_t HandshakeSeconds(std::uint32_t timeout_seconds);

    /// Logs the verify callback's warnings and forgets them.
    void LogCallbackWarnings();

private:
    struct Outcome;

    void InitializeProtocol(bool server);
    /// Stops the handshake timer; run by the destructor.
    void FinalizeProtocol();
    /// A start-up warning: in the log and on standard error.
    void WarnAtStartUp(const std::string& text);
    /// Warns of a loaded certificate chain that clients will refuse: a certificate out of its dates, or
    /// one that did not issue the certificate before it in the file.
    void WarnOfUnusableChain(const std::string& file);
    /// One library call on the connection under its TLS lock, with the error kind it left.
    template <class Call>
    Outcome Step(SocketContextSsl& context, Call call);
    /// Advances the accepting side's handshake: true when it finished, false while it waits for the
    /// client. Throws when it failed.
    bool AdvanceHandshake(SocketContextSsl& context);
    [[noreturn]] void FailHandshake(SocketContextSsl& context, const Outcome& outcome);
    /// False, or throws, for the error a call left; true for a wait when tolerate_want is set.
    bool HandleSslError(SocketContextSsl& context, const Outcome& outcome, bool tolerate_want);
    /// The connecting side's check of the peer's name, which the library made during the handshake: a
    /// mismatch throws "SSLInvalidHost" with the host and the certificate's common name, or, where
    /// mismatches are allowed, is logged as a Warning.
    void VerifyServerIdentity(SocketContextSsl& ssl, const std::string& host, const Outcome& outcome);
    static int VerifyCallback(int verdict, X509_STORE_CTX* store);
    void AddCallbackWarning(std::string text);

    SslCtxPtr context_;
    Support::tavrin_wstring key_file_;
    Support::tavrin_wstring certificate_file_;
    // Set once by the constructor, before any connection can reach the verify callback; each
    // protocol object checks its connections by its own settings.
    bool allow_host_mismatch_ = false;
    bool allow_expired_certificate_ = false;
    bool allow_self_signed_certificate_ = false;
    std::shared_ptr<SslHandshakeTimer> timer_;
    std::mutex warnings_mutex_;
    std::vector<std::string> callback_warnings_;
};

}  // namespace Tavrin::Protocol
