#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RecordTypes.h"
#include "Protocol/RequestRecord.h"

namespace Tavrin::Protocol {

/// Request 11: set properties of a connection or statement. The value block holds one attribute
/// value per key, in the attribute value codec's form; it stays in the received buffers.
class RKPSetAttr final : public RequestRecord<RKPSetAttr, kRequestSetAttr> {
public:
    std::uint32_t GetHandle() const { return handle_; }
    /// 1 connection, 2 statement.
    std::int32_t GetHandleType() const { return handle_type_; }
    const UInt32List& GetAttributeKeys() const { return attribute_keys_; }
    /// As many as keys when the request is sound; the server checks.
    const UInt32List& GetValueOffsets() const { return value_offsets_; }
    const WireBlock& GetValueBuffer() const { return value_buffer_; }

    // Used while the request is read, and by writers of requests.
    void SetHandle(std::uint32_t value) { handle_ = value; }
    void SetHandleType(std::int32_t value) { handle_type_ = value; }
    void SetAttributeKeys(UInt32List value) { attribute_keys_ = std::move(value); }
    void SetValueOffsets(UInt32List value) { value_offsets_ = std::move(value); }
    void SetValueBuffer(WireBlock value) { value_buffer_ = std::move(value); }

private:
    std::uint32_t handle_ = 0;
    std::int32_t handle_type_ = 0;
    UInt32List attribute_keys_;
    UInt32List value_offsets_;
    WireBlock value_buffer_;
};

}  // namespace Tavrin::Protocol
