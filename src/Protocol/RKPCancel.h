#pragma once

#include <cstdint>

#include "Protocol/RequestRecord.h"

namespace Tavrin::Protocol {

/// Request 14: cancel the work running on a statement.
class RKPCancel final : public RequestRecord<RKPCancel, kRequestCancel> {
public:
    /// 1 connection, 2 statement.
    std::int32_t GetHandleType() const { return handle_type_; }
    std::uint32_t GetHandle() const { return handle_; }

    // Used while the request is read, and by writers of requests.
    void SetHandleType(std::int32_t value) { handle_type_ = value; }
    void SetHandle(std::uint32_t value) { handle_ = value; }

private:
    std::int32_t handle_type_ = 0;
    std::uint32_t handle_ = 0;
};

}  // namespace Tavrin::Protocol
