/*
 * Connects to a server over a plain socket or a TLS channel and exchanges whole messages on it.
 * The constructor settles the transport for good: with tls_ set, sending and receiving go through
 * the channel and fd_ stays -1. A request passes through the codec to Send; a reply is collected
 * by ReadMessage, header first and then as many bytes as the header announces, before the codec
 * decodes it. Transport failures come back as false, null or nullopt, while the codec's exceptions
 * pass through. A failed connect in the clear still leaves a constructed object, so callers check
 * IsConnected before they send.
 */
#include "ClientCodec/ClientConnection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Protocol::Client {

namespace {

// The payload length is the header's last field, a big-endian u64.
constexpr std::size_t kPayloadLengthOffset = 12;

// The list comes from getaddrinfo and has to go back through freeaddrinfo, which frees all its
// nodes, not through delete.
struct AddressListFree {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

}  // namespace

ClientConnection::ClientConnection(const std::string& host, std::uint16_t port, int read_limit_seconds,
                                   Buffers buffers, const std::string& source)
    : codec_({4, 3, 6}) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int failure = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        failure != 0) {
        connect_failure_ = gai_strerror(failure);
        return;
    }
    const std::unique_ptr<addrinfo, AddressListFree> addresses(found);
    for (const addrinfo* address = found; address != nullptr && fd_ < 0; address = address->ai_next) {
        // Close-on-exec keeps the socket out of programs the process starts; a copy held there
        // would keep the connection open after close.
        const int fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            connect_failure_ = std::strerror(errno);
            continue;
        }
        if (read_limit_seconds > 0) {
            // The send limit bounds a blocking connect as well.
            const timeval limit{read_limit_seconds, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
        // Both options are set before the connect because TCP announces the segment size and the
        // window scale in its handshake.
        if (buffers == Buffers::kSmall) {
            const int segment = 1024;
            const int receive = 4096;
            setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
        }
        // Applies to IPv4 addresses only; an IPv6 address is tried without a source. The port
        // stays 0, so the system picks a free one.
        if (!source.empty() && address->ai_family == AF_INET) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
                bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                connect_failure_ = "cannot bind to " + source;
                close(fd);
                continue;
            }
        }
        if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            // A connect that ran out of its limit goes on in the background: it is given up.
            timed_out_ = errno == EINPROGRESS || errno == EAGAIN;
            connect_failure_ = timed_out_ ? "no answer within " + std::to_string(read_limit_seconds) + " s"
                                          : std::strerror(errno);
            close(fd);
            continue;
        }
        // Drops what earlier addresses left behind, so a refusal by the first one is not reported
        // once the second has answered.
        connect_failure_.clear();
        timed_out_ = false;
        // A request goes out whole at once: waiting for more to send would only delay the reply.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        fd_ = fd;
    }
}

ClientConnection::ClientConnection(std::uint16_t port)
    : ClientConnection("127.0.0.1", port, kLoopbackReadLimitSeconds) {}

ClientConnection::ClientConnection(const std::string& host, std::uint16_t port, const TlsOptions& tls,
                                   int read_limit_seconds)
    : tls_(std::make_unique<TlsClientChannel>(host, port, tls, nullptr, read_limit_seconds)),
      codec_({4, 3, 6}) {}

// A TLS connection has no descriptor here; its channel is released by the unique_ptr.
ClientConnection::~ClientConnection() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// The id is used up even if the message is never sent.
std::unique_ptr<BKPMessage> ClientConnection::NewMessage() { return codec_.NewMessage(next_message_id_++); }

// Null covers a failed send as well as a reply that did not arrive whole. The reply is simply the
// next message on the connection and its id is not compared, so earlier replies have to be read
// first.
std::unique_ptr<BKPMessage> ClientConnection::Exchange(BKPMessage& message) {
    return Send(codec_.Write(message)) ? ReadReply() : nullptr;
}

bool ClientConnection::Send(const Bytes& bytes) {
    if (tls_ != nullptr) {
        return tls_->Send(bytes);
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // The system may take only part of the bytes: if it takes 4096 of 10000, the next round
        // sends 5904 from offset 4096. MSG_NOSIGNAL turns a write to a closed connection into an
        // error instead of a SIGPIPE that would end the process.
        const ssize_t count = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

std::unique_ptr<BKPMessage> ClientConnection::ReadReply() {
    std::optional<Bytes> reply = ReadMessage();
    return reply ? codec_.Read(*reply) : nullptr;
}

// Takes over the requests and uses up a message id. An empty list still gives a message with one
// action.
Bytes ClientConnection::Encode(std::vector<std::unique_ptr<RequestDispatchable>> requests) {
    std::unique_ptr<BKPMessage> message = NewMessage();
    auto action = std::make_unique<BKPAction>();
    for (auto& request : requests) {
        action->AddRequest(std::move(request));
    }
    message->AddPayload(std::move(action));
    return codec_.Write(*message);
}

std::unique_ptr<BKPMessage> ClientConnection::Exchange(
    std::vector<std::unique_ptr<RequestDispatchable>> requests) {
    return Send(Encode(std::move(requests))) ? ReadReply() : nullptr;
}

// The pointers belong to the reply and must not be used after it is destroyed. Payloads of other
// types are skipped, and several done payloads are joined in order.
std::vector<const IResponse*> ClientConnection::Responses(BKPMessage& reply) {
    std::vector<const IResponse*> responses;
    for (const auto& payload : reply.GetPayloads()) {
        if (const auto* done = dynamic_cast<const BKPDone*>(payload.get())) {
            for (const auto& response : done->GetResponses()) {
                responses.push_back(response.get());
            }
        }
    }
    return responses;
}

bool ClientConnection::WaitForClose() {
    std::uint8_t byte = 0;
    if (tls_ != nullptr) {
        std::int64_t count = 0;
        // Bytes that are still arriving are read and dropped, since the end only shows after them.
        // A negative count is a failure and gives false.
        while ((count = tls_->Receive({&byte, 1})) > 0) {
        }
        return count == 0;
    }
    for (;;) {
        const ssize_t count = recv(fd_, &byte, 1, 0);
        if (count == 0) {
            return true;
        }
        if (count < 0) {
            // A reset also means that the server has closed; a read that runs out of its limit
            // gives false.
            return errno == ECONNRESET;
        }
    }
}

std::optional<Bytes> ClientConnection::ReadMessage() {
    Bytes bytes(MessageHeader::kWireLength);
    if (!ReadExactly(bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (std::size_t index = 0; index < 8; ++index) {
        // Most significant byte first: for the final bytes 1 and 44, length becomes 1 and then 1 *
        // 256 + 44 = 300.
        length = length << 8 | bytes[kPayloadLengthOffset + index];
    }
    // Checked before the resize, so a corrupt length cannot ask for a huge allocation.
    if (length > MessageHeader::kMaxPayloadLength) {
        return std::nullopt;
    }
    // The payload goes right behind the header because the codec reads both as one message.
    // Resizing may move the storage, so data() is called again afterwards.
    bytes.resize(bytes.size() + length);
    if (!ReadExactly(bytes.data() + MessageHeader::kWireLength, length)) {
        return std::nullopt;
    }
    return bytes;
}

bool ClientConnection::ReadExactly(std::uint8_t* buffer, std::size_t count) {
    if (tls_ != nullptr) {
        return tls_->ReceiveExactly({buffer, count});
    }
    std::size_t received = 0;
    while (received < count) {
        const ssize_t got = recv(fd_, buffer + received, count - received, 0);
        if (got <= 0) {
            // errno means something only after a negative result, so the sign is tested first. An
            // orderly end, a result of 0, therefore does not count as a timeout.
            timed_out_ = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return false;
        }
        received += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace Tavrin::Protocol::Client
