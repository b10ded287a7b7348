#pragma once

// Helpers of the payload, record and dispatch tests: hex byte strings, the server's side of the wire
// (a registry built as the server builds it), and plain-text descriptions of records, so that a
// round trip can be compared field by field and a failure shows which field differs.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "ClientCodec/ClientCodec.h"
#include "Protocol/BKPMessage.h"
#include "Protocol/BufferTestHelpers.h"
#include "Protocol/MessageHeader.h"
#include "Protocol/PrimitiveCodec.h"
#include "Support/Platform.h"

namespace Tavrin::Protocol {
class IRequest;
class IResponse;
}  // namespace Tavrin::Protocol

namespace Tavrin::Protocol::Testing {

using Client::Bytes;

/// Bytes from hex pairs, spaces allowed: "00 0a FF".
Bytes Hex(std::string_view text);
/// The bytes as hex pairs separated by spaces.
std::string ToHex(const Bytes& bytes);

/// The served triples, and the version 2 format, which the server builds for no triple of its own.
inline constexpr MessageHeader::VersionBytes kServedVersions[] = {{4, 3, 6}, {3, 3, 4}, {4, 3, 5}};
inline constexpr MessageHeader::VersionBytes kVersion2{2, 3, 4};

/// The server's side of the wire for one test: the process-wide registry with the contexts of the
/// triples built as the server builds them, the connection's codec for incoming messages and the
/// server's codec for replies (UTF-16LE). The registry is removed again when it goes.
class ServerSide {
public:
    explicit ServerSide(std::initializer_list<MessageHeader::VersionBytes> versions = {
                            {4, 3, 6}, {3, 3, 4}, {4, 3, 5}, kVersion2});
    ~ServerSide();
    ServerSide(const ServerSide&) = delete;
    ServerSide& operator=(const ServerSide&) = delete;

    /// Reads a client's message as the server does, every payload decoded.
    std::unique_ptr<BKPMessage> Read(const Bytes& wire, std::size_t block_size = 4096);
    /// Serializes a reply as the server does, with the serializer of its header's version.
    Bytes Write(BKPMessage& message, std::uint32_t block_size = 4096);

    PrimitiveCodec& GetReadCodec() { return read_codec_; }
    const PrimitiveCodec& GetWriteCodec() const { return write_codec_; }

private:
    Support::Platform platform_{false};
    PrimitiveCodec read_codec_;
    PrimitiveCodec write_codec_;
};

/// A new message of the version with message id 42, kind 1, no compression.
std::unique_ptr<BKPMessage> NewMessage(const MessageHeader::VersionBytes& version);

/// Every field of the record in declaration order, as text.
std::string Describe(const IRequest& request);
std::string Describe(const IResponse& response);

/// The payload at index as class T; throws std::bad_cast when it is another class.
template <typename T>
T& PayloadAs(BKPMessage& message, std::size_t index) {
    return dynamic_cast<T&>(*message.GetPayloads().at(index));
}

}  // namespace Tavrin::Protocol::Testing
