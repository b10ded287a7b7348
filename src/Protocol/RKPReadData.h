#pragma once

#include <cstdint>
#include <utility>

#include "Protocol/RecordTypes.h"
#include "Protocol/RequestRecord.h"

namespace Tavrin::Protocol {

/// Request 13: read output parameters (read type 1), rows (3) or a piece of a large value (4).
class RKPReadData final : public RequestRecord<RKPReadData, kRequestReadData> {
public:
    /// Key 1 the row count; keys 3, 4 and 5 the cellmark, offset and size.
    const OptionMap& GetOptions() const { return options_; }
    /// 1 to 4.
    std::int32_t GetReadType() const { return read_type_; }
    /// The statement.
    std::uint32_t GetHandle() const { return handle_; }

    // Used while the request is read, and by writers of requests.
    void SetOptions(OptionMap value) { options_ = std::move(value); }
    void SetReadType(std::int32_t value) { read_type_ = value; }
    void SetHandle(std::uint32_t value) { handle_ = value; }

private:
    OptionMap options_;
    std::int32_t read_type_ = 0;
    std::uint32_t handle_ = 0;
};

}  // namespace Tavrin::Protocol
