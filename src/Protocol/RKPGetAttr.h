#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RecordTypes.h"
#include "Protocol/RequestRecord.h"

namespace Tavrin::Protocol {

/// Request 10: read properties of a connection or statement.
class RKPGetAttr final : public RequestRecord<RKPGetAttr, kRequestGetAttr> {
public:
    std::uint32_t GetHandle() const { return handle_; }
    /// 1 connection, 2 statement.
    std::int32_t GetHandleType() const { return handle_type_; }
    const UInt32List& GetAttributeKeys() const { return attribute_keys_; }

    // Used while the request is read, and by writers of requests.
    void SetHandle(std::uint32_t value) { handle_ = value; }
    void SetHandleType(std::int32_t value) { handle_type_ = value; }
    void SetAttributeKeys(UInt32List value) { attribute_keys_ = std::move(value); }

private:
    std::uint32_t handle_ = 0;
    std::int32_t handle_type_ = 0;
    UInt32List attribute_keys_;
};

}  // namespace Tavrin::Protocol
