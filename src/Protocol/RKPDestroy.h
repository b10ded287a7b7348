#pragma once

#include <cstdint>

#include "Protocol/RequestRecord.h"

namespace Tavrin::Protocol {

/// Request 3: destroy a connection or statement.
class RKPDestroy final : public RequestRecord<RKPDestroy, kRequestDestroy> {
public:
    std::uint32_t GetHandle() const { return handle_; }
    /// 1 connection, 2 statement.
    std::int32_t GetHandleType() const { return handle_type_; }

    // Used while the request is read, and by writers of requests.
    void SetHandle(std::uint32_t value) { handle_ = value; }
    void SetHandleType(std::int32_t value) { handle_type_ = value; }

private:
    std::uint32_t handle_ = 0;
    std::int32_t handle_type_ = 0;
};

}  // namespace Tavrin::Protocol
