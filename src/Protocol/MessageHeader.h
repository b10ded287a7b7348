#pragma once

#include <array>
#include <cstdint>

namespace Tavrin::Protocol {

/// The 20-byte header in front of every message. On the wire (integers big-endian): three version
/// bytes, u32 message id, kind, flag, tag, compression, extra header (one byte each), u64 payload length.
class MessageHeader {
public:
    using VersionBytes = std::array<std::uint8_t, 3>;

    static constexpr std::uint32_t kWireLength = 20;
    /// The largest payload accepted from a peer. Far above any legitimate message (large values travel
    /// in chunks of the negotiated chunk size), and low enough that every offset within a message fits
    /// 32 bits with room to spare. Checked before anything is allocated or read for the payload.
    static constexpr std::uint64_t kMaxPayloadLength = std::uint64_t{1} << 30;

    const VersionBytes& GetVersionBytes() const { return version_; }
    void SetVersionBytes(std::uint8_t first, std::uint8_t second, std::uint8_t third) {
        version_ = {first, second, third};
    }
    std::uint32_t GetMessageId() const { return message_id_; }
    void SetMessageId(std::uint32_t message_id) { message_id_ = message_id; }
    /// 1 to 4 when read from the wire.
    std::int32_t GetKind() const { return kind_; }
    void SetKind(std::int32_t kind) { kind_ = kind; }
    bool GetFlag() const { return flag_; }
    void SetFlag(bool flag) { flag_ = flag; }
    std::int32_t GetTag() const { return tag_; }
    void SetTag(std::int32_t tag) { tag_ = tag; }
    /// 1 is no compression, the only one implemented.
    std::int32_t GetCompression() const { return compression_; }
    void SetCompression(std::int32_t compression) { compression_ = compression; }
    std::uint8_t GetExtraHeader() const { return extra_header_; }
    void SetExtraHeader(std::uint8_t extra_header) { extra_header_ = extra_header; }
    std::uint64_t GetPayloadLength() const { return payload_length_; }
    void SetPayloadLength(std::uint64_t payload_length) { payload_length_ = payload_length; }

    /// A response's header: the request's version, compression, message id, kind, flag and tag; no
    /// extra header and payload length 0 until serialized.
    void InitializeResponseHeader(const MessageHeader& request) {
        version_ = request.version_;
        compression_ = request.compression_;
        message_id_ = request.message_id_;
        kind_ = request.kind_;
        flag_ = request.flag_;
        tag_ = request.tag_;
        payload_length_ = 0;
        extra_header_ = 0;
    }

private:
    VersionBytes version_{};
    std::int32_t compression_ = 1;
    std::uint32_t message_id_ = 0;
    std::uint64_t payload_length_ = 0;
    std::int32_t kind_ = 1;
    bool flag_ = false;
    std::int32_t tag_ = 0;
    std::uint8_t extra_header_ = 0;
};

}  // namespace Tavrin::Protocol
