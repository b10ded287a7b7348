#include "Server/ProgramClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "Protocol/BKPAction.h"
#include "Protocol/BKPDone.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/IResponse.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/RequestDispatchable.h"

namespace Tavrin::Server::Testing {

namespace {

// Against a hung server only.
constexpr int kReadLimitSeconds = 60;
// The payload length is the header's last field, a big-endian u64.
constexpr std::size_t kPayloadLengthOffset = 12;

}  // namespace

ProgramClient::ProgramClient(std::uint16_t port) : codec_({4, 3, 6}) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        timeval limit{kReadLimitSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        fd_ = fd;
    } else if (fd >= 0) {
        close(fd);
    }
}

ProgramClient::~ProgramClient() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::unique_ptr<Protocol::BKPMessage> ProgramClient::Exchange(
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
    std::unique_ptr<Protocol::BKPMessage> message = codec_.NewMessage(next_message_id_++);
    auto action = std::make_unique<Protocol::BKPAction>();
    for (auto& request : requests) {
        action->AddRequest(std::move(request));
    }
    message->AddPayload(std::move(action));
    const Protocol::Client::Bytes bytes = codec_.Write(*message);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return nullptr;
        }
        sent += static_cast<std::size_t>(count);
    }
    std::optional<Protocol::Client::Bytes> reply = ReadMessage();
    return reply ? codec_.Read(*reply) : nullptr;
}

std::vector<const Protocol::IResponse*> ProgramClient::Responses(Protocol::BKPMessage& reply) {
    std::vector<const Protocol::IResponse*> responses;
    for (const auto& payload : reply.GetPayloads()) {
        if (const auto* done = dynamic_cast<const Protocol::BKPDone*>(payload.get())) {
            for (const auto& response : done->GetResponses()) {
                responses.push_back(response.get());
            }
        }
    }
    return responses;
}

bool ProgramClient::WaitForClose() {
    std::uint8_t byte = 0;
    for (;;) {
        const ssize_t count = recv(fd_, &byte, 1, 0);
        if (count == 0) {
            return true;
        }
        if (count < 0) {
            return errno == ECONNRESET;
        }
    }
}

std::optional<Protocol::Client::Bytes> ProgramClient::ReadMessage() {
    Protocol::Client::Bytes bytes(Protocol::MessageHeader::kWireLength);
    if (!ReadExactly(bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (std::size_t index = 0; index < 8; ++index) {
        length = length << 8 | bytes[kPayloadLengthOffset + index];
    }
    if (length > Protocol::MessageHeader::kMaxPayloadLength) {
        return std::nullopt;
    }
    bytes.resize(bytes.size() + length);
    if (!ReadExactly(bytes.data() + Protocol::MessageHeader::kWireLength, length)) {
        return std::nullopt;
    }
    return bytes;
}

bool ProgramClient::ReadExactly(std::uint8_t* buffer, std::size_t count) {
    std::size_t received = 0;
    while (received < count) {
        const ssize_t got = recv(fd_, buffer + received, count - received, 0);
        if (got <= 0) {
            return false;
        }
        received += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace Tavrin::Server::Testing
