#pragma once

#include "Protocol/RKPRequestDeserializer.h"

namespace Tavrin::Protocol {

/// Reads the request bodies from a received chain with the context's codec. Blocks stay in the
/// received buffers; collections are read in one pass, their counts checked against the bytes left.
class RKPRequestBufferDeserializer : public RKPRequestDeserializer {
public:
    /// Logs its construction at level Trace.
    explicit RKPRequestBufferDeserializer(Support::ILogger* logger);

    // RKPRequestDeserializer
    std::unique_ptr<RKPLogin> DeserializeRKPLogin(DeserializationContext& context) const override;
    std::unique_ptr<RKPCreate> DeserializeRKPCreate(DeserializationContext& context) const override;
    std::unique_ptr<RKPDestroy> DeserializeRKPDestroy(DeserializationContext& context) const override;
    std::unique_ptr<RKPTranslate> DeserializeRKPTranslate(DeserializationContext& context) const override;
    std::unique_ptr<RKPPrepareSQL> DeserializeRKPPrepareSQL(DeserializationContext& context) const override;
    std::unique_ptr<RKPPrepareMeta> DeserializeRKPPrepareMeta(DeserializationContext& context) const override;
    std::unique_ptr<RKPExecute> DeserializeRKPExecute(DeserializationContext& context) const override;
    std::unique_ptr<RKPCursor> DeserializeRKPCursor(DeserializationContext& context) const override;
    std::unique_ptr<RKPTransact> DeserializeRKPTransact(DeserializationContext& context) const override;
    std::unique_ptr<RKPGetAttr> DeserializeRKPGetAttr(DeserializationContext& context) const override;
    std::unique_ptr<RKPSetAttr> DeserializeRKPSetAttr(DeserializationContext& context) const override;
    std::unique_ptr<RKPWriteData> DeserializeRKPWriteData(DeserializationContext& context) const override;
    std::unique_ptr<RKPReadData> DeserializeRKPReadData(DeserializationContext& context) const override;
    std::unique_ptr<RKPCancel> DeserializeRKPCancel(DeserializationContext& context) const override;
};

}  // namespace Tavrin::Protocol
