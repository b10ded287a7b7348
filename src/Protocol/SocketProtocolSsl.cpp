#include "Protocol/SocketProtocolSsl.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "Platform/PosixFile.h"
#include "Platform/PosixSocket.h"
#include "Platform/SystemError.h"
#include "Protocol/CommunicationsMessages.h"
#include "Protocol/ConnectedSocket.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/SocketContextSsl.h"
#include "Protocol/SslHandshakeTimer.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/Platform.h"
#include "Support/SupportMessages.h"
#include "Support/tavrin_wstring.h"

namespace Tavrin::Protocol {

namespace {

using Support::CriticalSectionLock;
using Clock = std::chrono::steady_clock;

constexpr const char* kNamespace = "Tavrin::Protocol";
constexpr const char* kClass = "SocketProtocolSsl";
constexpr std::size_t kMaxTransfer = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
constexpr std::size_t kErrorTextSize = 256;

// X.509 verification results and the keys they are reported with; results not listed get
// "SSLVerificationErr".
struct VerificationKey {
    long result;
    const char* key;
};
constexpr std::array kVerificationKeys{
    VerificationKey{X509_V_OK, kSSLConnFailed},
    VerificationKey{X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, kCannotFindIssuerCert},
    VerificationKey{X509_V_ERR_UNABLE_TO_GET_CRL, kCannotFindCRL},
    VerificationKey{X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, kCertCannotDecryptSig},
    VerificationKey{X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE, kCertCannotDecryptSig},
    VerificationKey{X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, kCannotDecodePubKey},
    VerificationKey{X509_V_ERR_CERT_SIGNATURE_FAILURE, kCertInvalidSig},
    VerificationKey{X509_V_ERR_CRL_SIGNATURE_FAILURE, kCertInvalidSig},
    VerificationKey{X509_V_ERR_CERT_NOT_YET_VALID, kCertNotYetValid},
    VerificationKey{X509_V_ERR_CERT_HAS_EXPIRED, kCertExpired},
    VerificationKey{X509_V_ERR_CRL_NOT_YET_VALID, kCRLNotYetValid},
    VerificationKey{X509_V_ERR_CRL_HAS_EXPIRED, kCRLExpired},
    VerificationKey{X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, kCertInvalidNotBeforeTime},
    VerificationKey{X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, kCertInvalidNotAfterTime},
    VerificationKey{X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, kCRLInvalidLastUpdateTime},
    VerificationKey{X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, kCRLInvalidNextUpdateTime},
    VerificationKey{X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, kCertCannotVerify},
    VerificationKey{X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, kCertCannotVerify},
    VerificationKey{X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, kCertCannotVerify},
    VerificationKey{X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, kCertCannotVerify},
    VerificationKey{X509_V_ERR_CERT_REVOKED, kCertRevoked},
    // 24 is the number under which libraries before 3.0 reported an invalid CA certificate; 3.0 moved
    // that result to X509_V_ERR_INVALID_CA.
    VerificationKey{24, kCACertInvalid},
    VerificationKey{X509_V_ERR_INVALID_CA, kCACertInvalid},
    VerificationKey{X509_V_ERR_PATH_LENGTH_EXCEEDED, kCertPathTooLong},
    VerificationKey{X509_V_ERR_INVALID_PURPOSE, kCertInvalidPurpose},
    VerificationKey{X509_V_ERR_CERT_UNTRUSTED, kCARootNotTrusted},
    VerificationKey{X509_V_ERR_CERT_REJECTED, kCARootRejectedCert},
    VerificationKey{X509_V_ERR_SUBJECT_ISSUER_MISMATCH, kCertRejected},
    VerificationKey{X509_V_ERR_AKID_SKID_MISMATCH, kCertRejected},
    VerificationKey{X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH, kCertRejected},
    VerificationKey{X509_V_ERR_KEYUSAGE_NO_CERTSIGN, kCertRejected},
};
static_assert(X509_V_ERR_CERT_HAS_EXPIRED == 10 && X509_V_ERR_KEYUSAGE_NO_CERTSIGN == 32);

SocketContextSsl& RequireSsl(ISocketContext* context, const char* key = kSSLInvalidSSL) {
    auto* ssl = dynamic_cast<SocketContextSsl*>(context);
    if (ssl == nullptr || ssl->GetSsl() == nullptr) {
        throw CommunicationsException(key);
    }
    return *ssl;
}

std::string LibraryErrorText(unsigned long code) {
    std::array<char, kErrorTextSize> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

const char* ErrorKindText(int kind) {
    switch (kind) {
        case SSL_ERROR_NONE:
            return "SSL_ERROR_NONE";
        case SSL_ERROR_SSL:
            return "SSL_ERROR_SSL";
        case SSL_ERROR_WANT_READ:
            return "SSL_ERROR_WANT_READ";
        case SSL_ERROR_WANT_WRITE:
            return "SSL_ERROR_WANT_WRITE";
        case SSL_ERROR_SYSCALL:
            return "SSL_ERROR_SYSCALL";
        case SSL_ERROR_ZERO_RETURN:
            return "SSL_ERROR_ZERO_RETURN";
        default:
            return "SSL_ERROR_OTHER";
    }
}

bool SettingIsOn(const SocketProtocolSsl::Settings& settings, const char16_t* name) {
    const auto found = settings.find(Support::tavrin_wstring(name));
    if (found == settings.end()) {
        return false;
    }
    const std::string text = found->second.GetAsUTF8();
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value != 0;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

// Why the file cannot be read, or nothing when it can. OpenSSL's own failure would not tell a missing
// file from one that holds something else.
std::optional<std::string> FileProblem(const std::string& path) {
    const Platform::OpenResult opened =
        Platform::OpenFile(path, Platform::FileAccess::kRead, Platform::FileDisposition::kOpenExisting);
    if (opened.error == 0) {
        return std::nullopt;
    }
    if (opened.error == ENOENT) {
        return std::string("the file does not exist");
    }
    return "the file cannot be read (" +
           Platform::KnownErrorText(opened.error).value_or("error " + std::to_string(opened.error)) + ")";
}

// The start-up failure under its key, with the file and the cause as the text's parameters.
CommunicationsException LoadFailure(const char* key, const std::string& path, const std::string& cause) {
    return CommunicationsException(
        Support::tavrin_wstring(key),
        {Support::tavrin_wstring(path.c_str(), static_cast<Support::TextLength>(path.size()),
                                 Support::kEncodingUtf8),
         Support::tavrin_wstring(cause.c_str(), static_cast<Support::TextLength>(cause.size()),
                                 Support::kEncodingUtf8)});
}

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};

// Loads the key itself rather than through the context, so that a file without a key and a key of
// another certificate are told apart.
void LoadPrivateKey(SSL_CTX* context, const std::string& certificate, const std::string& path) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    if (std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "r")); file != nullptr) {
        key.reset(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    }
    if (key == nullptr) {
        ERR_clear_error();
        throw LoadFailure(kSSLBadPrivateKey, path, "the file holds no PEM private key without a passphrase");
    }
    X509* leaf = SSL_CTX_get0_certificate(context);
    if (leaf == nullptr || X509_check_private_key(leaf, key.get()) != 1) {
        ERR_clear_error();
        throw LoadFailure(kSSLBadPrivateKey, path,
                          "the key does not belong to the certificate in " + certificate);
    }
    if (SSL_CTX_use_PrivateKey(context, key.get()) != 1 || SSL_CTX_check_private_key(context) != 1) {
        ERR_clear_error();
        throw LoadFailure(kSSLBadPrivateKey, path, "the key cannot be used");
    }
}

// Why clients will refuse the certificate whatever they trust, or nothing.
std::optional<std::string> ValidityProblem(X509* certificate) {
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0) {
        return std::string("has expired");
    }
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) > 0) {
        return std::string("is not valid yet");
    }
    return std::nullopt;
}

}  // namespace

// What one library call left behind, taken under the TLS lock before another call can change it.
struct SocketProtocolSsl::Outcome {
    int result = 0;
    int kind = SSL_ERROR_NONE;
    unsigned long queued = 0;
    int system_error = 0;
    std::size_t bytes = 0;
    long verify_result = X509_V_OK;
    SocketDescriptor descriptor = kNoSocketDescriptor;
};

template <class Call>
SocketProtocolSsl::Outcome SocketProtocolSsl::Step(SocketContextSsl& context, Call call) {
    Outcome outcome;
    outcome.descriptor = context.GetSocket();
    CriticalSectionLock lock(context.GetSslLock());
    SSL* ssl = context.GetSsl();
    // The error queue is per thread: an old entry would be taken for this call's.
    ERR_clear_error();
    errno = 0;
    outcome.result = call(ssl, outcome.bytes);
    // The library reports a failed system call through errno.
    outcome.system_error = errno;
    outcome.kind = outcome.result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, outcome.result);
    outcome.queued = ERR_peek_error();
    outcome.verify_result = SSL_get_verify_result(ssl);
    return outcome;
}

SocketProtocolSsl::SocketProtocolSsl(Support::ILogger* logger, bool server,
                                     const Support::tavrin_wstring& certificate_file,
                                     const Support::tavrin_wstring& key_file, const Settings& settings)
    : SocketProtocolTcpIp(logger), key_file_(key_file), certificate_file_(certificate_file) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, kClass);
    allow_host_mismatch_ = SettingIsOn(settings, u"SSLALLOWHOSTMISMATCH");
    allow_expired_certificate_ = SettingIsOn(settings, u"SSLALLOWEXPIREDCERT");
    allow_self_signed_certificate_ = SettingIsOn(settings, u"SSLALLOWSELFSIGN");
    InitializeProtocol(server);
    timer_ = std::make_shared<SslHandshakeTimer>(GetLogger());
}

SocketProtocolSsl::~SocketProtocolSsl() { FinalizeProtocol(); }

void SocketProtocolSsl::FinalizeProtocol() {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "FinalizeProtocol");
    // Contexts still watched keep the timer object, not its thread.
    timer_->Stop();
    // The library's global clean-up is left to the process's exit: after it the library cannot be
    // started again in the same process.
}

void SocketProtocolSsl::InitializeProtocol(bool server) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "InitializeProtocol");
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    if (certificate_file_.IsEmpty()) {
        throw CommunicationsException(kNullSSLCertFile);
    }
    if (server && key_file_.IsEmpty()) {
        throw CommunicationsException(kNullSSLKeyFile);
    }
    context_.reset(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    if (context_ == nullptr) {
        throw CommunicationsException(kSSLContextCreationFailure);
    }
    SSL_CTX_set_app_data(context_.get(), this);
    // TLS 1.2 at least; no renegotiation, so that a write never has to wait for the peer's bytes.
    if (SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION) != 1) {
        throw CommunicationsException(kSSLContextCreationFailure);
    }
    SSL_CTX_set_options(context_.get(), SSL_OP_NO_RENEGOTIATION);
    // A write that waited for the socket is tried again from a buffer that may have moved.
    SSL_CTX_set_mode(context_.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (!server) {
        return;
    }
    // No client resumes a session here; tickets would be bytes that a client which never reads after
    // the handshake leaves unread, so that its close resets the connection.
    SSL_CTX_set_num_tickets(context_.get(), 0);
    const std::string certificate = certificate_file_.GetAsUTF8();
    const std::string key = key_file_.GetAsUTF8();
    if (const std::optional<std::string> problem = FileProblem(certificate)) {
        throw LoadFailure(kSSLBadCert, certificate, *problem);
    }
    if (SSL_CTX_use_certificate_chain_file(context_.get(), certificate.c_str()) != 1) {
        ERR_clear_error();
        throw LoadFailure(kSSLBadCert, certificate, "the file holds no PEM certificate");
    }
    if (const std::optional<std::string> problem = FileProblem(key)) {
        throw LoadFailure(kSSLBadPrivateKey, key, *problem);
    }
    LoadPrivateKey(context_.get(), certificate, key);
    WarnOfUnusableChain(certificate);
    if (Platform::IsReadableByOthers(key)) {
        WarnAtStartUp("The private key file " + key + " can be read by users other than its owner.");
    }
}

void SocketProtocolSsl::WarnAtStartUp(const std::string& text) {
    // The server starts all the same, and its log is off by default: the operator reads it here.
    GetLogger().LogWarning(kNamespace, kClass, "InitializeProtocol", "%s", text.c_str());
    Support::Platform::WriteToStdErr(text.c_str());
}

void SocketProtocolSsl::WarnOfUnusableChain(const std::string& file) {
    // The server still starts, as it always did; but every handshake with such a certificate fails,
    // and the operator must hear of it now rather than from the clients.
    X509* previous = SSL_CTX_get0_certificate(context_.get());
    if (previous == nullptr) {
        return;
    }
    if (const std::optional<std::string> problem = ValidityProblem(previous)) {
        WarnAtStartUp("The TLS certificate in " + file + " " + *problem + ": clients will refuse it.");
    }
    STACK_OF(X509)* chain = nullptr;
    SSL_CTX_get0_chain_certs(context_.get(), &chain);
    const int count = chain != nullptr ? sk_X509_num(chain) : 0;
    for (int index = 0; index < count; ++index) {
        X509* issuer = sk_X509_value(chain, index);
        if (X509_check_issued(issuer, previous) != X509_V_OK) {
            WarnAtStartUp("The TLS certificate file " + file + ": certificate " + std::to_string(index + 2) +
                          " of the chain did not issue the one before it, so the chain cannot be sent as "
                          "clients need it.");
        }
        if (const std::optional<std::string> problem = ValidityProblem(issuer)) {
            WarnAtStartUp("The TLS certificate file " + file + ": certificate " + std::to_string(index + 2) +
                          " of the chain " + *problem + ": clients will refuse it.");
        }
        previous = issuer;
    }
    ERR_clear_error();
}

void SocketProtocolSsl::InitializeContext(ISocketContext* context, bool, bool) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "InitializeContext");
    if (context == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    auto* ssl_context = dynamic_cast<SocketContextSsl*>(context);
    if (ssl_context == nullptr) {
        throw CommunicationsException(kIllegalArgument);
    }
    if (ssl_context->GetSsl() == nullptr) {
        if (context_ == nullptr) {
            throw CommunicationsException(kSSLInvalidCTX);
        }
        SslPtr ssl(SSL_new(context_.get()));
        if (ssl == nullptr) {
            throw CommunicationsException(kSSLCreationFailure);
        }
        ssl_context->SetSsl(std::move(ssl));
    }
}

std::uint32_t SocketProtocolSsl::HandshakeSeconds(std::uint32_t timeout_seconds) {
    return timeout_seconds == 0 ? kMaxHandshakeSeconds : std::min(timeout_seconds, kMaxHandshakeSeconds);
}

std::unique_ptr<ISocket> SocketProtocolSsl::AcceptConnection(std::unique_ptr<ISocketContext> context,
                                                             std::uint32_t timeout_seconds) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "Accept");
    SocketContextSsl& ssl = RequireSsl(context.get());
    {
        CriticalSectionLock lock(ssl.GetSslLock());
        SSL_set_accept_state(ssl.GetSsl());
    }
    ssl.WatchHandshake(timer_, Clock::now() + std::chrono::seconds(HandshakeSeconds(timeout_seconds)));
    return std::make_unique<ConnectedSocket>(&GetLogger(), std::move(context));
}

bool SocketProtocolSsl::AdvanceHandshake(SocketContextSsl& context) {
    {
        CriticalSectionLock lock(context.GetSslLock());
        if (context.IsHandshakeDone()) {
            return true;
        }
    }
    const Outcome outcome = Step(context, [](SSL* ssl, std::size_t&) { return SSL_do_handshake(ssl); });
    if (outcome.kind == SSL_ERROR_NONE) {
        {
            CriticalSectionLock lock(context.GetSslLock());
            context.SetHandshakeDone();
            context.SetHandshakeWaitingToWrite(false);
        }
        context.EndHandshakeWatch();
        return true;
    }
    if (outcome.kind == SSL_ERROR_WANT_READ || outcome.kind == SSL_ERROR_WANT_WRITE) {
        // Wanting to write: the server's handshake bytes fill the socket's send buffer (a long
        // certificate chain) and the client is slow to take them. Waiting here would hold up every
        // connection the thread reads; the selector reports this one again once the socket takes bytes,
        // and the handshake timer ends it if the client never does.
        CriticalSectionLock lock(context.GetSslLock());
        context.SetHandshakeWaitingToWrite(outcome.kind == SSL_ERROR_WANT_WRITE);
        return false;
    }
    FailHandshake(context, outcome);
}

void SocketProtocolSsl::FailHandshake(SocketContextSsl& context, const Outcome& outcome) {
    context.EndHandshakeWatch();
    if (!context.IsOpen()) {
        // The server ended the connection during the handshake (to make room for another one), and
        // whoever ended it logged why: one line per connection of a flood would say nothing more.
        throw CommunicationsException(kConnAcceptFailed);
    }
    if (outcome.kind == SSL_ERROR_SSL &&
        ERR_GET_REASON(outcome.queued) != SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        const char* key = VerificationErrorKey(outcome.verify_result);
        const std::string reason = LibraryErrorText(outcome.queued);
        GetLogger().LogWarning(kNamespace, kClass, "Accept",
                               "Socket %u - The TLS handshake failed (key: %s): %s", outcome.descriptor, key,
                               reason.c_str());
        throw CommunicationsException(key);
    }
    GetLogger().LogWarning(kNamespace, kClass, "Accept",
                           "Socket %u - The connection ended before the TLS handshake finished.",
                           outcome.descriptor);
    throw CommunicationsException(kConnAcceptFailed);
}

std::int32_t SocketProtocolSsl::Read(ISocketContext* context, std::span<std::byte> buffer) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "Read");
    SocketContextSsl& ssl = RequireSsl(context);
    if (buffer.empty()) {
        return 0;
    }
    if (!AdvanceHandshake(ssl)) {
        return kWouldBlock;
    }
    const std::size_t size = std::min(buffer.size(), kMaxTransfer);
    const Outcome outcome = Step(ssl, [&buffer, size](SSL* connection, std::size_t& bytes) {
        return SSL_read_ex(connection, buffer.data(), size, &bytes);
    });
    switch (outcome.kind) {
        case SSL_ERROR_NONE:
            return static_cast<std::int32_t>(outcome.bytes);
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            // Wanting to write: the library must send bytes of its own first (a key update) and the
            // client does not read. Waiting here would hold up every connection; this one waits instead,
            // and the next read, when the client's bytes come, sends them.
            return kWouldBlock;
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_SSL:
            if (ERR_GET_REASON(outcome.queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                GetLogger().LogInfo(kNamespace, kClass, "Read",
                                    "Socket %u - The peer closed the connection without a TLS close.",
                                    outcome.descriptor);
                return 0;
            }
            break;
        case SSL_ERROR_SYSCALL:
            if (outcome.system_error == 0) {
                return 0;
            }
            HandleSocketError(kReadFailed, outcome.descriptor, outcome.system_error);
        default:
            break;
    }
    const std::string reason = LibraryErrorText(outcome.queued);
    GetLogger().LogWarning(kNamespace, kClass, "Read",
                           "Socket %u - Reading from the TLS connection failed: %s", outcome.descriptor,
                           reason.c_str());
    throw CommunicationsException(kReadFailed);
}

std::int32_t SocketProtocolSsl::Peek(ISocketContext* context, std::span<std::byte> buffer) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "Peek");
    SocketContextSsl& ssl = RequireSsl(context);
    if (!AdvanceHandshake(ssl)) {
        return kWouldBlock;
    }
    const std::size_t size = std::min(buffer.size(), kMaxTransfer);
    const Outcome outcome = Step(ssl, [&buffer, size](SSL* connection, std::size_t& bytes) {
        return SSL_peek_ex(connection, buffer.data(), size, &bytes);
    });
    if (outcome.kind == SSL_ERROR_NONE) {
        return static_cast<std::int32_t>(outcome.bytes);
    }
    if (outcome.kind == SSL_ERROR_WANT_READ) {
        return kWouldBlock;
    }
    (void)HandleSslError(ssl, outcome, false);
    throw CommunicationsException(kSSLPeekFailed);
}

std::int32_t SocketProtocolSsl::Write(ISocketContext* context, std::span<const std::byte> data) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "Write");
    SocketContextSsl& ssl = RequireSsl(context);
    if (data.empty()) {
        throw CommunicationsException(kWriteFailed);
    }
    {
        CriticalSectionLock lock(ssl.GetSslLock());
        if (!ssl.IsHandshakeDone()) {
            // Nothing is sent before the client has been read, and reading finishes the handshake.
            throw CommunicationsException(kWriteFailed);
        }
    }
    const std::size_t size = std::min(data.size(), kMaxTransfer);
    for (;;) {
        const Outcome outcome = Step(ssl, [&data, size](SSL* connection, std::size_t& bytes) {
            return SSL_write_ex(connection, data.data(), size, &bytes);
        });
        if (outcome.kind == SSL_ERROR_NONE) {
            // Without partial writes the library reports success only once every byte went out.
            GetLogger().LogDebug(kNamespace, kClass, "Write", "Socket %u - Bytes sent: %d", outcome.descriptor,
                                 static_cast<std::int32_t>(outcome.bytes));
            return static_cast<std::int32_t>(outcome.bytes);
        }
        if (outcome.kind == SSL_ERROR_WANT_WRITE) {
            // The client is slow to read. Only this writer waits, and without the TLS lock; a
            // Disconnect ends the wait, and the next try then reports the broken connection.
            WaitUntilWritable(outcome.descriptor);
            continue;
        }
        (void)HandleSslError(ssl, outcome, false);
        throw CommunicationsException(kWriteFailed);
    }
}

void SocketProtocolSsl::Disconnect(ISocketContext* context) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "Disconnect");
    SocketContextSsl& ssl = RequireSsl(context, kSSLDisconnectFailure);
    ssl.EndHandshakeWatch();
    bool done = false;
    {
        CriticalSectionLock lock(ssl.GetSslLock());
        done = ssl.IsHandshakeDone();
    }
    if (!done) {
        return;
    }
    // One close alert, without waiting for the peer's: the socket is shut down right after.
    const Outcome outcome = Step(ssl, [](SSL* connection, std::size_t&) {
        const int result = SSL_shutdown(connection);
        return result == 0 ? 1 : result;
    });
    if (outcome.result < 0 && !HandleSslError(ssl, outcome, true)) {
        throw CommunicationsException(kSSLDisconnectFailure);
    }
}

bool SocketProtocolSsl::HasPendingData(ISocketContext* context) {
    auto* ssl = dynamic_cast<SocketContextSsl*>(context);
    if (ssl == nullptr) {
        return false;
    }
    CriticalSectionLock lock(ssl->GetSslLock());
    // Decrypted bytes only: the start of a record whose rest has not arrived is held too, and reading it
    // gives nothing until the socket brings the rest. Without read-ahead no whole record waits unread.
    return ssl->GetSsl() != nullptr && ssl->IsHandshakeDone() && SSL_pending(ssl->GetSsl()) > 0;
}

std::uint64_t SocketProtocolSsl::GetReadableBytes(ISocketContext* context) {
    auto* ssl = dynamic_cast<SocketContextSsl*>(context);
    if (ssl == nullptr) {
        return 0;
    }
    CriticalSectionLock lock(ssl->GetSslLock());
    if (ssl->GetSsl() == nullptr || !ssl->IsHandshakeDone()) {
        return 0;
    }
    const int pending = SSL_pending(ssl->GetSsl());
    return pending > 0 ? static_cast<std::uint64_t>(pending) : 0;
}

bool SocketProtocolSsl::WaitsToWrite(ISocketContext* context) {
    auto* ssl = dynamic_cast<SocketContextSsl*>(context);
    if (ssl == nullptr) {
        return false;
    }
    CriticalSectionLock lock(ssl->GetSslLock());
    return !ssl->IsHandshakeDone() && ssl->IsHandshakeWaitingToWrite();
}

bool SocketProtocolSsl::HandleSslError(SocketContextSsl&, const Outcome& outcome, bool tolerate_want) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "HandleSslError");
    switch (outcome.kind) {
        case SSL_ERROR_NONE:
            return false;
        case SSL_ERROR_SSL:
            throw CommunicationsException(VerificationErrorKey(outcome.verify_result));
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            if (tolerate_want) {
                return true;
            }
            break;
        case SSL_ERROR_SYSCALL: {
            // The calls that report counts through a pointer fail with 0, not -1: the system's error
            // itself tells a broken connection.
            if (outcome.queued != 0 || outcome.system_error == 0) {
                return false;
            }
            const std::string text = Platform::KnownErrorText(outcome.system_error)
                                         .value_or(std::string("Could not retrieve error message."));
            GetLogger().LogWarning(kNamespace, kClass, "HandleSslError",
                                   "Socket %u - Error (key: %d): %d: %s", outcome.descriptor, -1,
                                   outcome.system_error, text.c_str());
            throw Support::ThreadInterruptException(Support::kIOError);
        }
        default:
            break;
    }
    const std::string queued_text = LibraryErrorText(outcome.queued);
    GetLogger().LogWarning(kNamespace, kClass, "HandleSslError",
                           "Socket %u - An error occurred getting the SSL error: (%u) %s. Actual error is: "
                           "(%u) %s.",
                           outcome.descriptor, static_cast<unsigned>(outcome.queued), queued_text.c_str(),
                           static_cast<unsigned>(outcome.kind), ErrorKindText(outcome.kind));
    return false;
}

const char* SocketProtocolSsl::VerificationErrorKey(long result) {
    for (const VerificationKey& entry : kVerificationKeys) {
        if (entry.result == result) {
            return entry.key;
        }
    }
    return kSSLVerificationErr;
}

bool SocketProtocolSsl::Connect(ISocketContext* context, std::uint32_t timeout_seconds) {
    GetLogger().LogFunctionEntry(kNamespace, kClass, "Connect");
    const std::string trusted = certificate_file_.GetAsUTF8();
    if (SSL_CTX_load_verify_locations(context_.get(), trusted.c_str(), nullptr) != 1) {
        ERR_clear_error();
        throw LoadFailure(kSSLBadCert, trusted,
                          FileProblem(trusted).value_or("the file holds no PEM certificate"));
    }
    SocketContextSsl& ssl = RequireSsl(context);
    const std::string host = ssl.GetPeerName();
    {
        CriticalSectionLock lock(ssl.GetSslLock());
        SSL_set_verify(ssl.GetSsl(), SSL_VERIFY_PEER, &SocketProtocolSsl::VerifyCallback);
        SSL_set_connect_state(ssl.GetSsl());
        // The library checks the name: subject alternative names (DNS or IP), then the common name.
        if (!host.empty() && SSL_set1_host(ssl.GetSsl(), host.c_str()) != 1) {
            throw CommunicationsException(kSSLCreationFailure);
        }
    }
    const bool was_non_blocking = ssl.IsNonBlocking();
    SetNonBlockingIO(context, true);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(HandshakeSeconds(timeout_seconds));
    Outcome outcome;
    for (;;) {
        outcome = Step(ssl, [](SSL* connection, std::size_t&) { return SSL_do_handshake(connection); });
        if (outcome.kind != SSL_ERROR_WANT_READ && outcome.kind != SSL_ERROR_WANT_WRITE) {
            break;
        }
        if (Platform::WaitReady(static_cast<int>(outcome.descriptor), outcome.kind == SSL_ERROR_WANT_WRITE,
                                RemainingMs(deadline)) != 0) {
            break;
        }
    }
    SetNonBlockingIO(context, was_non_blocking);
    LogCallbackWarnings();
    VerifyServerIdentity(ssl, host, outcome);
    if (outcome.kind == SSL_ERROR_NONE) {
        CriticalSectionLock lock(ssl.GetSslLock());
        ssl.SetHandshakeDone();
        return true;
    }
    (void)HandleSslError(ssl, outcome, false);
    return false;
}

void SocketProtocolSsl::VerifyServerIdentity(SocketContextSsl& ssl, const std::string& host,
                                             const Outcome& outcome) {
    if (outcome.verify_result != X509_V_ERR_HOSTNAME_MISMATCH ||
        (outcome.kind != SSL_ERROR_NONE && outcome.kind != SSL_ERROR_SSL)) {
        return;
    }
    std::string common_name;
    {
        CriticalSectionLock lock(ssl.GetSslLock());
        if (X509* peer = SSL_get0_peer_certificate(ssl.GetSsl()); peer != nullptr) {
            std::array<char, kErrorTextSize> name{};
            if (X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name.data(),
                                          static_cast<int>(name.size())) > 0) {
                common_name = name.data();
            }
        }
    }
    if (outcome.kind == SSL_ERROR_SSL) {
        throw CommunicationsException(kSSLInvalidHost,
                                      {Support::tavrin_wstring(host), Support::tavrin_wstring(common_name)});
    }
    // Accepted only because mismatches are allowed.
    GetLogger().LogWarning(kNamespace, kClass, "VerifyServerIdentity", "Hostname mismatch: %s, %s",
                           host.c_str(), common_name.c_str());
}

int SocketProtocolSsl::VerifyCallback(int verdict, X509_STORE_CTX* store) {
    const int error = X509_STORE_CTX_get_error(store);
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl != nullptr ? static_cast<SocketProtocolSsl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))
                                : nullptr;
    if (error == X509_V_OK || self == nullptr) {
        return verdict;
    }
    self->AddCallbackWarning(X509_verify_cert_error_string(error));
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return self->allow_expired_certificate_ ? 1 : verdict;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return self->allow_self_signed_certificate_ ? 1 : verdict;
        case X509_V_ERR_HOSTNAME_MISMATCH:
            // Logged once the handshake finished (Connect).
            return self->allow_host_mismatch_ ? 1 : verdict;
        default:
            return verdict;
    }
}

void SocketProtocolSsl::AddCallbackWarning(std::string text) {
    std::lock_guard lock(warnings_mutex_);
    callback_warnings_.push_back(std::move(text));
}

void SocketProtocolSsl::LogCallbackWarnings() {
    std::vector<std::string> warnings;
    {
        std::lock_guard lock(warnings_mutex_);
        warnings.swap(callback_warnings_);
    }
    for (const std::string& text : warnings) {
        GetLogger().LogWarning(kNamespace, kClass, "LogCallbackWarnings", "%s", text.c_str());
    }
}

}  // namespace Tavrin::Protocol
