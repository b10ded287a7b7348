/*
 * Runs a TLS client connection over a protocol object and a socket context of its own. The
 * constructor connects and does the handshake, and records a failure in the object instead of
 * letting an ErrorException out, so callers check IsConnected first. Send and Receive then pass
 * bytes through the protocol and turn its exceptions into return values. Close drops the context,
 * after which both refuse to work.
 */
#include "ClientCodec/TlsClientChannel.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "Protocol/AbstractSocketProtocolTcpIp.h"
#include "Protocol/SocketContextSsl.h"
#include "Protocol/SocketProtocolSsl.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "TestSupport/QuietLogger.h"

namespace Tavrin::Protocol::Client {

TlsClientChannel::TlsClientChannel(const std::string& host, std::uint16_t port, const TlsOptions& options,
                                   Support::ILogger* logger, int read_limit_seconds)
    : own_logger_(logger == nullptr ? std::make_unique<Tavrin::Testing::QuietLogger>() : nullptr),
      logger_(logger == nullptr ? own_logger_.get() : logger) {
    // Measures the whole attempt: with a limit of 60, a failure after 2 seconds is not a timeout,
    // but one after 60 seconds is.
    const auto start = std::chrono::steady_clock::now();
    try {
        protocol_ = std::make_unique<SocketProtocolTcpIp>(
            logger_, std::make_unique<SocketProtocolSsl>(
                         logger_, false, Support::tavrin_wstring(options.trusted_certificates),
                         Support::tavrin_wstring(), options.settings));
        context_ = std::make_unique<SocketContextSsl>(AddressFamilyMode::kAny);
        context_->SetAddress(host, port);
        // The name checked against the certificate may differ from the host dialled.
        context_->SetPeerName(options.server_name.empty() ? host : options.server_name);
        protocol_->InitializeContext(context_.get(), false, false);
        // Set before Connect, so the handshake's reads are limited too. Zero seconds means no
        // limit to the socket.
        timeval limit{read_limit_seconds, 0};
        setsockopt(static_cast<int>(context_->GetSocket()), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connected_ =
            protocol_->Connect(context_.get(), static_cast<std::uint32_t>(std::max(read_limit_seconds, 0)));
        if (!connected_) {
            // Connect can fail by returning false, which carries no key, or by throwing, which
            // does; both leave a key for GetFailureKey.
            failure_key_ = "ConnFailed";
        }
    } catch (const Support::ErrorException& error) {
        failure_key_ = error.GetMessageKey().GetAsUTF8();
    }
    // The handshake reports no reason of its own for running out of time.
    timed_out_ = !connected_ && read_limit_seconds > 0 &&
                 std::chrono::steady_clock::now() - start >= std::chrono::seconds(read_limit_seconds);
}

// Sends the close alert unless Close has already run, in which case this does nothing.
TlsClientChannel::~TlsClientChannel() { Close(); }

bool TlsClientChannel::Send(std::span<const std::uint8_t> bytes) {
    if (!connected_) {
        return false;
    }
    try {
        std::size_t sent = 0;
        // Write may take fewer bytes than offered: if it takes 16384 of 20000, the next pass
        // offers the other 3616. An empty span succeeds without a write.
        while (sent < bytes.size()) {
            const std::span<const std::uint8_t> rest = bytes.subspan(sent);
            const std::int32_t count = protocol_->Write(context_.get(), std::as_bytes(rest));
            if (count <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(count);
        }
        return true;
    } catch (const Support::ErrorException&) {
        return false;
    }
}

std::int64_t TlsClientChannel::Receive(std::span<std::uint8_t> buffer) {
    // An empty buffer gives -1, not 0, because 0 is reserved for the end of the connection.
    if (!connected_ || buffer.empty()) {
        return -1;
    }
    try {
        const std::int32_t count = protocol_->Read(context_.get(), std::as_writable_bytes(buffer));
        // kWouldBlock here is the read limit running out.
        timed_out_ = count == kWouldBlock;
        // Running out of time must not look like an ended connection, so it becomes -1 and
        // TimedOut tells it from other failures.
        return timed_out_ ? -1 : count;
    } catch (const Support::ThreadInterruptException&) {
        return 0;  // the connection was reset: it ended, if not in order
    } catch (const Support::ErrorException&) {
        return -1;
    }
}

// Loops because one Receive may return only part of what was asked. On false, bytes already
// received stay in the buffer and will not be delivered again.
bool TlsClientChannel::ReceiveExactly(std::span<std::uint8_t> buffer) {
    std::size_t received = 0;
    while (received < buffer.size()) {
        const std::int64_t count = Receive(buffer.subspan(received));
        if (count <= 0) {
            return false;
        }
        received += static_cast<std::size_t>(count);
    }
    return true;
}

void TlsClientChannel::Close(bool tls_close) {
    // No context means already closed, so repeated calls are harmless.
    if (context_ == nullptr) {
        return;
    }
    if (tls_close) {
        try {
            // Needs the context, so it comes before the reset.
            protocol_->Disconnect(context_.get());
        } catch (const Support::ErrorException&) {
            // The connection goes either way.
        }
    }
    // Without a Disconnect the descriptor just closes: no TLS close alert goes out.
    context_.reset();
    // Makes Send and Receive return early instead of using the context that is now gone.
    connected_ = false;
}

}  // namespace Tavrin::Protocol::Client
