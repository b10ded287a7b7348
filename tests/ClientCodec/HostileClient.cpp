#include "ClientCodec/HostileClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "ClientCodec/ClientConnection.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPWriteData.h"
#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Protocol::Client {

namespace {

using Clock = std::chrono::steady_clock;
using Requests = std::vector<std::unique_ptr<RequestDispatchable>>;

// A statement handle no client of the test servers makes: every request on it is answered with an error.
constexpr std::uint32_t kNoSuchStatement = 0x7FFFFFF0;
// Requests a pipelined message carries; its error reply is several times its size.
constexpr int kRequestsPerMessage = 256;
constexpr std::size_t kTrickleBytes = 16;

template <class Request>
Requests One(std::unique_ptr<Request> request) {
    Requests requests;
    requests.push_back(std::move(request));
    return requests;
}

/// Logs in on the server's data source; false when the server did not answer with a handle.
bool LogIn(ClientConnection& client) {
    auto login = std::make_unique<RKPLogin>();
    login->SetHandle(0);
    login->SetConnectFlag(true);
    std::unique_ptr<BKPMessage> reply = client.Exchange(One(std::move(login)));
    if (reply == nullptr) {
        return false;
    }
    const std::vector<const IResponse*> responses = ClientConnection::Responses(*reply);
    return responses.size() == 1 && responses[0]->GetTypeId() == kResponseHandle;
}

/// Whether the server has ended the connection, without reading what it sent before.
bool ServerEnded(int fd, std::chrono::milliseconds wait) {
    pollfd entry{fd, POLLRDHUP, 0};
    return poll(&entry, 1, static_cast<int>(wait.count())) > 0 &&
           (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

/// Waits until the server ends the connection or the deadline passes; true when it ended it.
bool WaitForDrop(int fd, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        if (ServerEnded(fd, std::chrono::milliseconds(200))) {
            return true;
        }
    }
    return false;
}

/// Whether the server's end of the connection holds as many unsent bytes as its send buffer takes, so that
/// its writes wait; nothing when the system does not say (the server's socket is looked up through the
/// kernel's socket diagnostics, as ss does: only for a server on the same host, over IPv4).
std::optional<bool> ServerWritesBlocked(int fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_length = sizeof local;
    socklen_t peer_length = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 ||
        local.sin_family != AF_INET) {
        return std::nullopt;
    }
    struct Request {
        nlmsghdr header;
        inet_diag_req_v2 diag;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.diag.sdiag_family = AF_INET;
    request.diag.sdiag_protocol = IPPROTO_TCP;
    request.diag.idiag_ext = 1U << (INET_DIAG_SKMEMINFO - 1);
    request.diag.idiag_states = 1U << TCP_ESTABLISHED;
    // The server's socket: its source is this client's peer, its destination this client.
    request.diag.id.idiag_sport = peer.sin_port;
    request.diag.id.idiag_dport = local.sin_port;
    std::memcpy(request.diag.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
    std::memcpy(request.diag.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
    request.diag.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.diag.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) {
        return std::nullopt;
    }
    std::optional<bool> blocked;
    alignas(nlmsghdr) std::array<char, 8192> reply{};
    if (send(diag, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        const ssize_t length = recv(diag, reply.data(), reply.size(), 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply.data());
        if (length > 0 && NLMSG_OK(header, static_cast<std::uint32_t>(length)) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            auto room = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
            for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, room);
                 attribute = RTA_NEXT(attribute, room)) {
                if (attribute->rta_type == INET_DIAG_SKMEMINFO &&
                    RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t) * SK_MEMINFO_VARS) {
                    const auto* memory = static_cast<const std::uint32_t*>(RTA_DATA(attribute));
                    blocked = memory[SK_MEMINFO_WMEM_QUEUED] >= memory[SK_MEMINFO_SNDBUF];
                }
            }
        }
    }
    close(diag);
    return blocked;
}

std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

}  // namespace

HostileOutcome RunTricklingClient(std::uint16_t port, std::chrono::milliseconds stall_wait,
                                  std::chrono::milliseconds trickle_every,
                                  std::chrono::milliseconds trickle_for, std::chrono::milliseconds give_up) {
    HostileOutcome outcome;
    // Small segments keep the server's send buffer small: its writes wait once it has answered a few
    // messages, however slowly it serves them, rather than after megabytes of replies.
    ClientConnection client("127.0.0.1", port, ClientConnection::kLoopbackReadLimitSeconds,
                            ClientConnection::Buffers::kSmall);
    if (!client.IsConnected() || !(outcome.logged_in = LogIn(client))) {
        return outcome;
    }
    const int fd = client.NativeHandle();
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + give_up;

    // Pipelining: as fast as the server takes the bytes, until it takes none for stall_wait while its
    // replies wait for room. A server that is merely slow to read (it stopped taking messages while its
    // workers serve those it has) is waited for: its replies would not yet stall.
    Bytes message;
    std::size_t at = 0;
    while (Clock::now() < deadline) {
        if (at == message.size()) {
            Requests requests;
            for (int index = 0; index < kRequestsPerMessage; ++index) {
                auto execute = std::make_unique<RKPExecute>();
                execute->SetHandle(kNoSuchStatement);
                requests.push_back(std::move(execute));
            }
            message = client.Encode(std::move(requests));
            at = 0;
        }
        const ssize_t count = send(fd, message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (count > 0) {
            at += static_cast<std::size_t>(count);
            outcome.bytes_sent += static_cast<std::uint64_t>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            outcome.dropped = true;
            outcome.took = Since(start);
            return outcome;
        }
        pollfd entry{fd, POLLOUT, 0};
        if (poll(&entry, 1, static_cast<int>(stall_wait.count())) == 0 &&
            ServerWritesBlocked(fd).value_or(true)) {
            break;
        }
    }

    // Trickling: a few bytes now and then, never enough for the server's writes to go on for long.
    std::array<std::uint8_t, kTrickleBytes> trickle{};
    const Clock::time_point trickle_end = std::min(deadline, Clock::now() + trickle_for);
    while (Clock::now() < trickle_end) {
        if (ServerEnded(fd, trickle_every)) {
            break;
        }
        const ssize_t count = recv(fd, trickle.data(), trickle.size(), MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            outcome.dropped = true;
            outcome.took = Since(start);
            return outcome;
        }
        outcome.bytes_read += count > 0 ? static_cast<std::uint64_t>(count) : 0;
    }

    // Draining: whatever the server sent, up to the end of the connection.
    std::vector<std::uint8_t> drain(std::size_t{1} << 20);
    while (Clock::now() < deadline) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 200) <= 0) {
            continue;
        }
        const ssize_t count = recv(fd, drain.data(), drain.size(), MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            outcome.dropped = true;
            break;
        }
        outcome.bytes_read += count > 0 ? static_cast<std::uint64_t>(count) : 0;
    }
    outcome.took = Since(start);
    return outcome;
}

HostileOutcome RunStalledClient(std::uint16_t port, std::uint64_t announced, std::uint64_t sent,
                                std::chrono::milliseconds give_up) {
    HostileOutcome outcome;
    ClientConnection client(port);
    if (!client.IsConnected() || !(outcome.logged_in = LogIn(client))) {
        return outcome;
    }
    Bytes bytes = client.Encode({});
    bytes.resize(MessageHeader::kWireLength);
    // The payload length is the header's last field, a big-endian u64.
    std::uint64_t length = announced;
    for (std::size_t index = MessageHeader::kWireLength; index-- > MessageHeader::kWireLength - 8;) {
        bytes[index] = static_cast<std::uint8_t>(length & 0xFF);
        length >>= 8;
    }
    bytes.resize(bytes.size() + sent, std::uint8_t{0x5A});
    const Clock::time_point start = Clock::now();
    if (client.Send(bytes)) {
        outcome.bytes_sent = bytes.size();
    }
    outcome.dropped = WaitForDrop(client.NativeHandle(), start + give_up);
    outcome.took = Since(start);
    return outcome;
}

HostileOutcome RunLargeMessageClient(std::uint16_t port, std::uint64_t value_bytes) {
    HostileOutcome outcome;
    ClientConnection client(port);
    if (!client.IsConnected() || !(outcome.logged_in = LogIn(client))) {
        return outcome;
    }
    auto write = std::make_unique<RKPWriteData>();
    write->SetHandle(kNoSuchStatement);
    write->SetWriteType(kWriteParameterData);
    write->SetFlag(true);
    write->SetDataDescriptors({1, 1, 1});
    write->SetDataBuffer(client.Codec().WriteBlock(Bytes(value_bytes, std::uint8_t{0x5A})));
    const Bytes bytes = client.Encode(One(std::move(write)));
    const Clock::time_point start = Clock::now();
    if (client.Send(bytes)) {
        outcome.bytes_sent = bytes.size();
    }
    outcome.took = Since(start);
    return outcome;
}

Bytes AnnouncedHeader(ClientConnection& client, std::uint64_t length) {
    Bytes bytes = client.Encode({});
    bytes.resize(MessageHeader::kWireLength);
    for (std::size_t index = MessageHeader::kWireLength; index-- > MessageHeader::kWireLength - 8;) {
        bytes[index] = static_cast<std::uint8_t>(length & 0xFF);
        length >>= 8;
    }
    return bytes;
}

int ConnectFrom(const std::string& source, std::uint16_t port) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr) != 1 ||
        ::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(descriptor, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool WaitForPeerClose(int descriptor, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{descriptor, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) > 0) {
            char byte = 0;
            const ssize_t got = ::recv(descriptor, &byte, 1, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return true;
            }
        }
    }
}

SilentFlood::SilentFlood(std::uint16_t port, std::size_t connections, std::string source,
                         std::vector<std::uint8_t> first, std::chrono::milliseconds byte_every)
    : port_(port),
      connections_(connections),
      source_(std::move(source)),
      first_(std::move(first)),
      byte_every_(byte_every),
      thread_([this] { Run(); }) {}

SilentFlood::~SilentFlood() {
    stop_ = true;
    thread_.join();
}

bool SilentFlood::WaitForEnded(std::uint64_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ended_.load() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void SilentFlood::Run() {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source_.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port_);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    // A non-blocking connect: the system completes it in the server's backlog, whether or not the server
    // has accepted it yet.
    const auto open = [&]() -> int {
        const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            return -1;
        }
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(descriptor, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
             errno != EINPROGRESS)) {
            ::close(descriptor);
            return -1;
        }
        return descriptor;
    };
    std::vector<pollfd> entries;
    // The connections whose first bytes are still to go (their connects may not have completed yet).
    std::vector<bool> unsent;
    for (std::size_t index = 0; index < connections_; ++index) {
        entries.push_back({open(), POLLIN, 0});
        unsent.push_back(!first_.empty());
    }
    auto next_byte = std::chrono::steady_clock::now() + byte_every_;
    while (!stop_.load()) {
        bool failed = false;
        for (std::size_t index = 0; index < entries.size(); ++index) {
            pollfd& entry = entries[index];
            if (entry.fd < 0) {
                entry.fd = open();
                failed = failed || entry.fd < 0;
                unsent[index] = !first_.empty();
            }
            if (entry.fd >= 0 && unsent[index] &&
                ::send(entry.fd, first_.data(), first_.size(), MSG_NOSIGNAL | MSG_DONTWAIT) ==
                    static_cast<ssize_t>(first_.size())) {
                unsent[index] = false;
            }
        }
        if (byte_every_.count() > 0 && std::chrono::steady_clock::now() >= next_byte) {
            next_byte += byte_every_;
            const char byte = 0;
            for (std::size_t index = 0; index < entries.size(); ++index) {
                if (entries[index].fd >= 0 && !unsent[index]) {
                    (void)::send(entries[index].fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
        }
        if (failed) {
            // Out of ports or descriptors for a moment: no spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (::poll(entries.data(), entries.size(), 50) <= 0) {
            continue;
        }
        for (pollfd& entry : entries) {
            if (entry.fd < 0 || entry.revents == 0) {
                continue;
            }
            char byte = 0;
            const ssize_t got = ::recv(entry.fd, &byte, 1, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ::close(entry.fd);
                entry.fd = -1;
                ++ended_;
            }
            entry.revents = 0;
        }
    }
    for (const pollfd& entry : entries) {
        if (entry.fd >= 0) {
            ::close(entry.fd);
        }
    }
}

}  // namespace Tavrin::Protocol::Client
