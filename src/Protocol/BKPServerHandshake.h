#pragma once

#include <cstdint>

#include "Protocol/BKPDispatchablePayload.h"
#include "Protocol/HeldBytes.h"
#include "Support/EncodingRegistry.h"

namespace Tavrin::Protocol {

/// Payload 8: the server's answer to the handshake: the encoding of the server's strings, the SQL and
/// data character encodings, the chunk size of large values and, from version 4 on, the driver value
/// (the integrated-security flags; 0 when read from an older version).
class BKPServerHandshake final : public BKPDispatchablePayload {
public:
    BKPServerHandshake(bool flag, Support::EncodingId string_encoding, Support::EncodingId sql_encoding,
                       Support::EncodingId data_encoding, std::uint32_t chunk_size,
                       std::uint32_t driver_value)
        : BKPDispatchablePayload(kPayloadServerHandshake),
          flag_(flag),
          string_encoding_(string_encoding),
          sql_encoding_(sql_encoding),
          data_encoding_(data_encoding),
          chunk_size_(chunk_size),
          driver_value_(driver_value) {}

    bool GetFlag() const { return flag_; }
    Support::EncodingId GetStringEncoding() const { return string_encoding_; }
    Support::EncodingId GetSqlCharEncoding() const { return sql_encoding_; }
    Support::EncodingId GetDataCharEncoding() const { return data_encoding_; }
    std::uint32_t GetChunkSize() const { return chunk_size_; }
    std::uint32_t GetDriverValue() const { return driver_value_; }

    // AbstractBKPPayload
    std::uint64_t Serialize(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetLength(const MsgSerializer& serializer, SerializationContext& context) const override;
    std::uint64_t GetHeldBytes() const override { return sizeof(*this) + kHeldObjectOverhead; }
    // IDispatchable
    /// Not handled: the server never receives it.
    bool Dispatch(IDispatcher& dispatcher, MessagesDispatchableContext& context) override;

private:
    bool flag_;
    Support::EncodingId string_encoding_;
    Support::EncodingId sql_encoding_;
    Support::EncodingId data_encoding_;
    std::uint32_t chunk_size_;
    std::uint32_t driver_value_;
};

}  // namespace Tavrin::Protocol
