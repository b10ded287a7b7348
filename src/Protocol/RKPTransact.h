#pragma once

#include <cstdint>

#include "Protocol/RequestRecord.h"

namespace Tavrin::Protocol {

/// Request 9: commit, roll back or begin a transaction on a connection.
class RKPTransact final : public RequestRecord<RKPTransact, kRequestTransact> {
public:
    /// 1 commit, 2 roll back, 3 begin.
    std::int32_t GetTransactType() const { return transact_type_; }
    /// The connection.
    std::uint32_t GetHandle() const { return handle_; }

    // Used while the request is read, and by writers of requests.
    void SetTransactType(std::int32_t value) { transact_type_ = value; }
    void SetHandle(std::uint32_t value) { handle_ = value; }

private:
    std::int32_t transact_type_ = 0;
    std::uint32_t handle_ = 0;
};

}  // namespace Tavrin::Protocol
