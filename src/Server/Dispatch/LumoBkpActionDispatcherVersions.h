#pragma once

// The request dispatchers of protocol versions 3 to 6 (the third version byte), each deriving from the
// one before. They differ only in the forms of some metadata items, the property keys they list, the
// keys of their diagnostics, time fractions and the width of native-width property values.

#include <cstdint>

#include "Server/Dispatch/LumoBkpActionDispatcher.h"

namespace Tavrin::Server {

/// Version 3: parameters without encoding and unsigned flag; the column encoding as one byte (0 to 6).
class LumoBkpActionDispatcherV3 : public LumoBkpActionDispatcher {
public:
    LumoBkpActionDispatcherV3(LumoContextDriver* driver_context, std::uint32_t max_data_chunk_size,
                              std::uint32_t cached_cellmark_limit, HandleRegistry& handle_registry)
        : LumoBkpActionDispatcher(driver_context, max_data_chunk_size, cached_cellmark_limit,
                                  handle_registry) {}

    using LumoBkpActionDispatcher::MetadataToBuffer;
    /// Item 16 as one byte; an encoding id above 6 throws ErrorException "EncodingNotRecog" (component 3).
    void MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IColumn& column, std::uint32_t item,
                          Protocol::BufferDescriptorWriter& writer,
                          const Protocol::PrimitiveCodec& codec) override;
    /// Items 0 to 6.
    void MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IParameterMetadata* parameter,
                          std::uint32_t item, Protocol::BufferDescriptorWriter& writer,
                          const Protocol::PrimitiveCodec& codec) override;
};

/// Version 4: parameters with their encoding; the column encoding as u16.
class LumoBkpActionDispatcherV4 : public LumoBkpActionDispatcherV3 {
public:
    using LumoBkpActionDispatcherV3::LumoBkpActionDispatcherV3;

    using LumoBkpActionDispatcherV3::MetadataToBuffer;
    void MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IColumn& column, std::uint32_t item,
                          Protocol::BufferDescriptorWriter& writer,
                          const Protocol::PrimitiveCodec& codec) override;
    /// Items 0 to 7.
    void MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IParameterMetadata* parameter,
                          std::uint32_t item, Protocol::BufferDescriptorWriter& writer,
                          const Protocol::PrimitiveCodec& codec) override;
};

/// Version 5: diagnostics keyed by SQLSTATE, every property key listed, parameters with the unsigned flag.
class LumoBkpActionDispatcherV5 : public LumoBkpActionDispatcherV4 {
public:
    using LumoBkpActionDispatcherV4::LumoBkpActionDispatcherV4;

    using LumoBkpActionDispatcherV4::MetadataToBuffer;
    /// Items 0 to 8.
    void MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IParameterMetadata* parameter,
                          std::uint32_t item, Protocol::BufferDescriptorWriter& writer,
                          const Protocol::PrimitiveCodec& codec) override;
    bool IsAttributeSupported(std::uint32_t key) const override;
    bool UseSqlStateKeys() const override;
};

/// Version 6: time fractions; native-width property values pass unchanged.
class LumoBkpActionDispatcherV6 final : public LumoBkpActionDispatcherV5 {
public:
    using LumoBkpActionDispatcherV5::LumoBkpActionDispatcherV5;

    bool SupportsTimeFraction() const override;
    Support::SharedAttributeData NarrowAttributeValue(std::int32_t handle_type, std::uint32_t key,
                                                      const Support::SharedAttributeData& value,
                                                      bool& narrowed) const override;
    void WidenAttributeValue(std::int32_t handle_type, std::uint32_t key,
                             std::unique_ptr<Support::AttributeData>& value) const override;
};

}  // namespace Tavrin::Server
