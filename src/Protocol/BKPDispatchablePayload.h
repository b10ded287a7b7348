#pragma once

#include <cstdint>

#include "Protocol/AbstractBKPPayload.h"
#include "Protocol/IDispatchable.h"

namespace Tavrin::Protocol {

// Payload type ids: the byte in front of every payload on the wire.
inline constexpr std::uint8_t kPayloadAction = 1;
inline constexpr std::uint8_t kPayloadCancel = 2;
inline constexpr std::uint8_t kPayloadGetStatus = 3;
inline constexpr std::uint8_t kPayloadProtoError = 4;
inline constexpr std::uint8_t kPayloadStatus = 5;
inline constexpr std::uint8_t kPayloadDone = 6;
inline constexpr std::uint8_t kPayloadClientHandshake = 7;
inline constexpr std::uint8_t kPayloadServerHandshake = 8;
inline constexpr std::uint8_t kPayloadSecurityToken = 9;

/// The base of the nine payload classes. Each writes and measures itself through the serializer
/// operation of its own class, so one payload class serves every protocol version.
class BKPDispatchablePayload : public AbstractBKPPayload, public IDispatchable {
public:
    std::uint8_t GetTypeId() const { return type_id_; }

protected:
    explicit BKPDispatchablePayload(std::uint8_t type_id) : type_id_(type_id) {}

private:
    std::uint8_t type_id_;
};

}  // namespace Tavrin::Protocol
