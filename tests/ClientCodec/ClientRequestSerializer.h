/*
 * Declares a serializer with two overrides for each request type, one that writes the body through
 * the context and one that only reports its length. The class has no fields of its own: the writer
 * and the codec come from the context with each call, so one object can serve any number of
 * messages. ClientCodec creates one and hands it over to its message serializer, which calls it
 * through the base class.
 */
#pragma once

#include "Protocol/RKPRequestSerializer.h"

namespace Tavrin::Protocol::Client {

/// Writes the fourteen request bodies as a client sends them, and measures them. Enumerations are
/// written as their low byte, unchecked, so tests can send values the server must refuse.
class ClientRequestSerializer final : public RKPRequestSerializer {
public:
    // RKPRequestSerializer
    std::uint64_t Serialize(const RKPCancel& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPReadData& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPWriteData& request, SerializationContext& context) const override;
    // Keys, offsets and the value block have to be made to belong together by the caller; they are
    // written as they are.
    std::uint64_t Serialize(const RKPSetAttr& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPGetAttr& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPTransact& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPCursor& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPExecute& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPPrepareMeta& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPPrepareSQL& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPTranslate& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPDestroy& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPCreate& request, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPLogin& request, SerializationContext& context) const override;

    // For the same request and codec, each GetLength has to equal what the matching Serialize
    // returns. Both walk the same field list, so a change to a request's layout belongs in that
    // list and not in one of the two methods.
    std::uint64_t GetLength(const RKPCancel& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPReadData& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPWriteData& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPSetAttr& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPGetAttr& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPTransact& request, SerializationContext& context) const override;
    // Grows by nine bytes with each option, on top of the handle, the option count and the text.
    std::uint64_t GetLength(const RKPCursor& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPExecute& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPPrepareMeta& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPPrepareSQL& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPTranslate& request, SerializationContext& context) const override;
    // Five bytes for any values: four for the handle and one for the handle type.
    std::uint64_t GetLength(const RKPDestroy& request, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPCreate& request, SerializationContext& context) const override;
    // Depends on the codec in the context, because the settings are strings on both sides.
    std::uint64_t GetLength(const RKPLogin& request, SerializationContext& context) const override;
};

}  // namespace Tavrin::Protocol::Client
