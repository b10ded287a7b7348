#pragma once

#include <cstdint>
#include <memory>

#include "Protocol/IRequestDeserializer.h"

namespace Tavrin::Support {
class ILogger;
}  // namespace Tavrin::Support

namespace Tavrin::Protocol {

class RKPCancel;
class RKPCreate;
class RKPCursor;
class RKPDestroy;
class RKPExecute;
class RKPGetAttr;
class RKPLogin;
class RKPPrepareMeta;
class RKPPrepareSQL;
class RKPReadData;
class RKPSetAttr;
class RKPTransact;
class RKPTranslate;
class RKPWriteData;

/// The reader of the fourteen RKP request records (type ids 1 to 14), one reading operation per
/// request class. It keeps no state beyond its logger, so one instance serves every connection of its
/// protocol version.
class RKPRequestDeserializer : public IRequestDeserializer {
public:
    /// logger may be null; when set it outlives the deserializer.
    explicit RKPRequestDeserializer(Support::ILogger* logger) : logger_(logger) {}

    // IRequestDeserializer
    std::uint32_t GetFirstTypeId() const override;
    std::uint32_t GetLastTypeId() const override;
    /// Throws MessagesException "UnknownRequestTypeId" for an id outside 1 to 14, and what the reading
    /// operation throws.
    std::unique_ptr<RequestDispatchable> DeserializeRequest(std::uint32_t type_id,
                                                            DeserializationContext& context) const override;

    /// Each reads a body in wire order. An enumeration byte outside its range throws
    /// "EnumOutOfRange"; a body that ends early "UnexpectedBufferEnd".
    virtual std::unique_ptr<RKPLogin> DeserializeRKPLogin(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPCreate> DeserializeRKPCreate(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPDestroy> DeserializeRKPDestroy(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPTranslate> DeserializeRKPTranslate(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPPrepareSQL> DeserializeRKPPrepareSQL(
        DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPPrepareMeta> DeserializeRKPPrepareMeta(
        DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPExecute> DeserializeRKPExecute(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPCursor> DeserializeRKPCursor(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPTransact> DeserializeRKPTransact(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPGetAttr> DeserializeRKPGetAttr(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPSetAttr> DeserializeRKPSetAttr(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPWriteData> DeserializeRKPWriteData(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPReadData> DeserializeRKPReadData(DeserializationContext& context) const = 0;
    virtual std::unique_ptr<RKPCancel> DeserializeRKPCancel(DeserializationContext& context) const = 0;

protected:
    void LogEntry(const char* cls, const char* method) const;

private:
    Support::ILogger* logger_;
};

}  // namespace Tavrin::Protocol
