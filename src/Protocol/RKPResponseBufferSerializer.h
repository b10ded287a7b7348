/*
 * Gives each response class a pair of methods, one that puts the body into the message's chain and
 * one that only computes its size. The response picks the pair: ResponseRecord asks the registered
 * serializer for its RKPResponseSerializer, casts itself to its own class and calls Serialize or
 * GetLength, so overload resolution selects the method. Neither count includes the type id.
 */
#pragma once

#include "Protocol/RKPResponseSerializer.h"

namespace Tavrin::Protocol {

/// Writes the response bodies into the message's chain with the context's codec, and measures them.
/// Blocks are copied or, when large, spliced in without copying.
class RKPResponseBufferSerializer : public RKPResponseSerializer {
public:
    /// Logs its construction at level Trace.
    explicit RKPResponseBufferSerializer(Support::ILogger* logger);

    // RKPResponseSerializer
    std::uint64_t Serialize(const RKPMetaExecuted& response, SerializationContext& context) const override;
    // The methods are const because one instance serves messages on several threads at once;
    // whatever changes during a message belongs in the context.
    std::uint64_t Serialize(const RKPMetaPrepared& response, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPApplied& response, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPData& response, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPTranslated& response, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPHandle& response, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPUnauth& response, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPOk& response, SerializationContext& context) const override;
    std::uint64_t Serialize(const RKPError& response, SerializationContext& context) const override;

    // Must give the number that Serialize returns for the same response and context, so a field
    // added to one method of a pair has to be added to the other.
    std::uint64_t GetLength(const RKPMetaExecuted& response, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPMetaPrepared& response, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPApplied& response, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPData& response, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPTranslated& response, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPHandle& response, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPUnauth& response, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPOk& response, SerializationContext& context) const override;
    std::uint64_t GetLength(const RKPError& response, SerializationContext& context) const override;
};

}  // namespace Tavrin::Protocol
