#pragma once

#include "Protocol/IResponseDeserializer.h"

namespace Tavrin::Protocol::Client {

/// Reads the nine response bodies as a client receives them (type ids 1 to 9), into the server's own
/// response classes. Counts are checked against the bytes left before anything is allocated; the codes
/// of RKPData must decode to exactly their announced number. Blocks stay in the received buffers.
class ClientResponseDeserializer final : public IResponseDeserializer {
public:
    // IResponseDeserializer
    std::uint32_t GetFirstTypeId() const override;
    std::uint32_t GetLastTypeId() const override;
    std::unique_ptr<IResponse> DeserializeResponse(std::uint32_t type_id,
                                                   DeserializationContext& context) const override;
};

}  // namespace Tavrin::Protocol::Client
