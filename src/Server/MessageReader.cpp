#include "Server/MessageReader.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Protocol/BKPMessage.h"
#include "Protocol/CodecMessages.h"
#include "Protocol/ISocket.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/MsgDeserializer.h"
#include "Protocol/ProtocolExceptions.h"

namespace Tavrin::Server {

using Support::CriticalSectionLock;

MessageReader::MessageReader(const Protocol::MsgDeserializer& deserializer, Support::ResourceBounds& bounds)
    : deserializer_(deserializer), bounds_(bounds) {}

MessageReader::~MessageReader() = default;

std::unique_ptr<Protocol::BKPMessage> MessageReader::ReadHeader(const Protocol::BufferDescriptorPtr& first,
                                                                Protocol::PrimitiveCodec& codec,
                                                                bool logged_in) const {
    std::unique_ptr<Protocol::BKPMessage> message = deserializer_.DeserializeMessage(first, codec, false);
    // The extra-header byte is refused here too, before any payload byte is read for it.
    message->CheckExtraHeader();
    message->KeepFirstOnly(kUnservedPayloadBits);
    const std::uint64_t length = message->GetHeader().GetPayloadLength();
    // The server's bound is a hard one: a message that could never fit it is refused as too large.
    const std::uint64_t header = Protocol::MessageHeader::kWireLength;
    const std::uint64_t bound =
        bounds_.GetLimit(Support::Resource::kMessageBytes, Support::BoundLevel::kServer);
    const std::uint64_t within_bound = bound > header ? bound - header : 0;
    const std::uint64_t most = logged_in ? within_bound : std::min(within_bound, kMaxPayloadBeforeLogin);
    if (length > most) {
        throw Protocol::MessagesException(
            Protocol::kMessageTooLarge,
            {Support::tavrin_wstring(std::to_string(length)), Support::tavrin_wstring(std::to_string(most))});
    }
    return message;
}

bool MessageReader::BelowBound(const ConnectionBytes* counts) const {
    return counts == nullptr ||
           counts->client->Get(Support::Resource::kMessageBytes) <
               bounds_.GetLimit(Support::Resource::kMessageBytes, Support::BoundLevel::kClient);
}

bool MessageReader::FitsRoom(const ConnectionBytes& counts, std::uint64_t bytes) {
    const std::uint64_t beyond = counts.beyond_bound->Get();
    return beyond <= kCancelRoom && bytes <= kCancelRoom - beyond;
}

bool MessageReader::MayQueue(const Protocol::ISocket& connection) const {
    CriticalSectionLock lock(lock_);
    const auto found = connections_.find(&connection);
    return BelowBound(found != connections_.end() ? &found->second : nullptr);
}

bool MessageReader::MayQueue(const Protocol::ISocket& connection, std::uint64_t bytes) const {
    CriticalSectionLock lock(lock_);
    const auto found = connections_.find(&connection);
    const ConnectionBytes* counts = found != connections_.end() ? &found->second : nullptr;
    return BelowBound(counts) || FitsRoom(*counts, bytes);
}

bool MessageReader::FitsServerBound(std::uint64_t bytes, bool logged_in, bool arrived) const {
    // Only reservations, made under the lock, add: the counts can only fall between this check and the
    // reservation that follows it. With nothing held, one message up to the bound goes, or it
    // could never be read.
    const std::uint64_t held = GetHeldBytes();
    if (held == 0) {
        return true;
    }
    const std::uint64_t bound =
        bounds_.GetLimit(Support::Resource::kMessageBytes, Support::BoundLevel::kServer);
    const std::uint64_t share = bound / kShareDivisor;
    // The last share is for messages that are all there: they are read at once and served.
    const std::uint64_t limit = arrived ? bound : bound - share;
    if (!arrived && !logged_in) {
        const std::uint64_t strangers = before_login_held_->Get();
        if (strangers > share || bytes > share - strangers) {
            return false;
        }
    }
    const std::uint64_t large_share = bound - bound / 4;
    const std::uint64_t large = std::min(large_held_->Get(), held);
    if (bytes > kLargeMessage) {
        return large <= large_share && bytes <= large_share - large && held <= limit && bytes <= limit - held;
    }
    // A large message beyond its share (the one read with nothing else held) does not count against the
    // small ones: they keep their quarter.
    const std::uint64_t counted = held - large + std::min(large, large_share);
    return counted <= limit && bytes <= limit - counted;
}

bool MessageReader::Fits(const Protocol::ISocket& connection, std::uint64_t bytes, bool logged_in,
                         std::uint64_t missing) const {
    if (FitsServerBound(bytes, logged_in, false)) {
        return true;
    }
    // Asked of the socket only when the room for messages still to come is taken.
    return (missing == 0 || connection.GetReadableBytes() >= missing) && FitsServerBound(bytes, logged_in, true);
}

HeldBytes MessageReader::Reserve(const Protocol::ISocket& connection,
                                 const std::shared_ptr<Support::ResourceTally>& client, std::uint64_t bytes,
                                 bool logged_in, std::uint64_t missing) {
    CriticalSectionLock lock(lock_);
    const auto found = connections_.find(&connection);
    const bool below = BelowBound(found != connections_.end() ? &found->second : nullptr);
    if ((!below && !FitsRoom(found->second, bytes)) || !Fits(connection, bytes, logged_in, missing)) {
        return {};
    }
    ConnectionBytes& counts = connections_[&connection];
    counts.client = client;
    counts.reserved += bytes;
    return HeldBytes(client, bytes, bytes > kLargeMessage ? large_held_ : nullptr,
                     logged_in ? nullptr : before_login_held_, below ? nullptr : counts.beyond_bound);
}

std::uint64_t MessageReader::Forget(const Protocol::ISocket& connection) {
    CriticalSectionLock lock(lock_);
    const auto found = connections_.find(&connection);
    if (found == connections_.end()) {
        return 0;
    }
    const std::uint64_t reserved = found->second.reserved;
    connections_.erase(found);
    return reserved;
}

}  // namespace Tavrin::Server
