/*
 * Sends requests to a running server as whole protocol messages and hands its replies back as
 * decoded objects. Exchange runs the full path: Encode wraps the requests in one action, Send
 * writes the bytes, and ReadReply takes the next message off the connection. Replies are paired
 * with requests by order alone, as no message id is compared, so a pending reply must be read
 * before the next Exchange.
 */
#include "Server/ProgramClient.h"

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

ProgramClient::ProgramClient(std::uint16_t port, const std::optional<Protocol::Client::TlsOptions>& tls)
    : connection_(port, tls, nullptr, kReadLimitSeconds), codec_({4, 3, 6}) {}

ProgramClient::~ProgramClient() = default;

Protocol::Client::Bytes ProgramClient::Encode(
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
    // The id advances with each message built, whether or not its bytes are ever sent.
    std::unique_ptr<Protocol::BKPMessage> message = codec_.NewMessage(next_message_id_++);
    auto action = std::make_unique<Protocol::BKPAction>();
    for (auto& request : requests) {
        action->AddRequest(std::move(request));
    }
    message->AddPayload(std::move(action));
    return codec_.Write(*message);
}

std::unique_ptr<Protocol::BKPMessage> ProgramClient::Exchange(
    std::vector<std::unique_ptr<Protocol::RequestDispatchable>> requests) {
    if (!Send(Encode(std::move(requests)))) {
        return nullptr;
    }
    return ReadReply();
}

std::unique_ptr<Protocol::BKPMessage> ProgramClient::ReadReply() {
    std::optional<Protocol::Client::Bytes> reply = ReadMessage();
    return reply ? codec_.Read(*reply) : nullptr;
}

// The pointers are borrowed from the reply, which must outlive the returned vector.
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
        // Bytes still arriving are dropped one at a time. A count of 0 is the end of the stream
        // and gives true; a negative count gives false.
        const std::int64_t count = connection_.Receive({&byte, 1});
        if (count <= 0) {
            return count == 0;
        }
    }
}

std::optional<Protocol::Client::Bytes> ProgramClient::ReadMessage() {
    Protocol::Client::Bytes bytes(Protocol::MessageHeader::kWireLength);
    if (!connection_.ReceiveExactly(bytes)) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    for (std::size_t index = 0; index < 8; ++index) {
        // Earlier bytes move up by eight bits each step: six zero bytes, then 0x01 and 0x02, give
        // 0x0102, or 258.
        length = length << 8 | bytes[kPayloadLengthOffset + index];
    }
    // The bound is checked before the length sizes the buffer. A larger length gives nullopt,
    // which ReadReply turns into null as it does for a closed connection.
    if (length > Protocol::MessageHeader::kMaxPayloadLength) {
        return std::nullopt;
    }
    bytes.resize(bytes.size() + length);
    if (!connection_.ReceiveExactly(std::span(bytes).subspan(Protocol::MessageHeader::kWireLength))) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace Tavrin::Server::Testing
