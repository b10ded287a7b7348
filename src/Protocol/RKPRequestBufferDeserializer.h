#pragma once

#include "Protocol/RKPRequestDeserializer.h"

namespace Tavrin::Protocol {

/// Reads the request bodies from a received chain with the context's codec. Blocks stay in the
/// received buffers; collections are read in one pass, their counts checked against the bytes left.
class RKPRequestBufferDeserializer : public RKPRequestDeserializer {
public:
    // The most elements of the lists and maps of strings that a request may carry; a request with more is
    // read over, not built, and answered "TooManyElements". Each string costs some hundred bytes once
    // built, whatever its few bytes on the wire.
    /// Restriction values of a catalog request: the catalog functions take at most six.
    static constexpr std::uint32_t kMaxCatalogRestrictions = 1024;
    /// Entries of a catalog request's map: four keys mean something.
    static constexpr std::uint32_t kMaxCatalogMapEntries = 1024;
    /// Settings of a login: a connection string names some tens.
    static constexpr std::uint32_t kMaxLoginSettings = 1024;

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
