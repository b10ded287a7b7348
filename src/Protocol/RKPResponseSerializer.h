#pragma once

#include <cstdint>

#include "Protocol/ResponseSerializer.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

class RKPApplied;
class RKPData;
class RKPError;
class RKPHandle;
class RKPMetaExecuted;
class RKPMetaPrepared;
class RKPOk;
class RKPTranslated;
class RKPUnauth;
class SerializationContext;

/// The writer of response bodies, one overload per response class. It keeps no state beyond its
/// logger, so one instance serves every message of its protocol version on every thread.
class RKPResponseSerializer : public ResponseSerializer {
public:
    /// logger may be null; when set it outlives the serializer.
    explicit RKPResponseSerializer(Support::ILogger* logger) : logger_(logger) {}

    // ResponseSerializer
    const RKPResponseSerializer* GetRKPResponseSerializer() const final { return this; }

    /// Each writes the body (without the type id) and returns the bytes written.
    virtual std::uint64_t Serialize(const RKPMetaExecuted& response, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPMetaPrepared& response, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPApplied& response, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPData& response, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPTranslated& response, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPHandle& response, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPUnauth& response, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPOk& response, SerializationContext& context) const = 0;
    virtual std::uint64_t Serialize(const RKPError& response, SerializationContext& context) const = 0;

    /// Each gives the body's size without writing it.
    virtual std::uint64_t GetLength(const RKPMetaExecuted& response, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPMetaPrepared& response, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPApplied& response, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPData& response, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPTranslated& response, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPHandle& response, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPUnauth& response, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPOk& response, SerializationContext& context) const = 0;
    virtual std::uint64_t GetLength(const RKPError& response, SerializationContext& context) const = 0;

protected:
    void LogEntry(const char* cls, const char* method) const;

private:
    Support::ILogger* logger_;
};

}  // namespace Tavrin::Protocol
