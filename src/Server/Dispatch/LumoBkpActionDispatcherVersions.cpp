/*
 * Varies the replies of the base dispatcher by protocol version, through overrides that each
 * handle the few metadata items their version treats differently and hand the others on. Column
 * item 16 is written here at a width set by the version, while parameter items above a version's
 * limit produce no output. Version 5 takes parameter item 8 itself and leaves the others to
 * version 4; version 6 inherits both metadata forms.
 */
#include "Server/Dispatch/LumoBkpActionDispatcherVersions.h"

#include "Lumo/IParameterMetadata.h"
#include "Protocol/PrimitiveCodec.h"

namespace Tavrin::Server {

namespace {

constexpr std::uint32_t kColumnEncodingItem = 16;
constexpr std::uint32_t kParameterEncodingItem = 7;
constexpr std::uint32_t kParameterUnsignedItem = 8;

}  // namespace

void LumoBkpActionDispatcherV3::MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IColumn& column,
                                                 std::uint32_t item, Protocol::BufferDescriptorWriter& writer,
                                                 const Protocol::PrimitiveCodec& codec) {
    // Only item 16 has a form of its own here; every other column item keeps the base form.
    if (item != kColumnEncodingItem) {
        LumoBkpActionDispatcher::MetadataToBuffer(diagnostics, column, item, writer, codec);
        return;
    }
    LogEntry("LumoBkpActionDispatcherV3", "MetadataToBuffer");
    WriteColumnEncodingU8(column, writer, codec);
}

void LumoBkpActionDispatcherV3::MetadataToBuffer(DiagnosticsManager& diagnostics,
                                                 Lumo::IParameterMetadata* parameter, std::uint32_t item,
                                                 Protocol::BufferDescriptorWriter& writer,
                                                 const Protocol::PrimitiveCodec& codec) {
    // Items from 7 up write nothing and raise no error: 6 still reaches the base, 7 returns here.
    if (item >= kParameterEncodingItem) {
        return;
    }
    LumoBkpActionDispatcher::MetadataToBuffer(diagnostics, parameter, item, writer, codec);
}

void LumoBkpActionDispatcherV4::MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IColumn& column,
                                                 std::uint32_t item, Protocol::BufferDescriptorWriter& writer,
                                                 const Protocol::PrimitiveCodec& codec) {
    if (item != kColumnEncodingItem) {
        // Calls the base directly, as version 3 does, since the two versions differ for columns
        // only in the width of item 16.
        LumoBkpActionDispatcher::MetadataToBuffer(diagnostics, column, item, writer, codec);
        return;
    }
    LogEntry("LumoBkpActionDispatcherV4", "MetadataToBuffer");
    WriteColumnEncodingU16(column, writer, codec);
}

void LumoBkpActionDispatcherV4::MetadataToBuffer(DiagnosticsManager& diagnostics,
                                                 Lumo::IParameterMetadata* parameter, std::uint32_t item,
                                                 Protocol::BufferDescriptorWriter& writer,
                                                 const Protocol::PrimitiveCodec& codec) {
    // Item 7 passes this test and 8 does not, so the limit lies one item higher than in version 3.
    if (item > kParameterEncodingItem) {
        return;
    }
    // Going through version 3 instead would lose item 7, which its override drops.
    LumoBkpActionDispatcher::MetadataToBuffer(diagnostics, parameter, item, writer, codec);
}

void LumoBkpActionDispatcherV5::MetadataToBuffer(DiagnosticsManager& diagnostics,
                                                 Lumo::IParameterMetadata* parameter, std::uint32_t item,
                                                 Protocol::BufferDescriptorWriter& writer,
                                                 const Protocol::PrimitiveCodec& codec) {
    if (item != kParameterUnsignedItem) {
        // Item 7 reaches the base by way of version 4, while 9 and above end there without output.
        LumoBkpActionDispatcherV4::MetadataToBuffer(diagnostics, parameter, item, writer, codec);
        return;
    }
    // Without a parameter nothing is written for the flag, not even a false.
    if (parameter != nullptr) {
        codec.WriteBool(writer, parameter->IsUnsigned());
    }
}

bool LumoBkpActionDispatcherV5::IsAttributeSupported(std::uint32_t /*key*/) const { return true; }

bool LumoBkpActionDispatcherV5::UseSqlStateKeys() const { return true; }

bool LumoBkpActionDispatcherV6::SupportsTimeFraction() const { return true; }

Support::SharedAttributeData LumoBkpActionDispatcherV6::NarrowAttributeValue(
    std::int32_t /*handle_type*/, std::uint32_t /*key*/, const Support::SharedAttributeData& value,
    bool& narrowed) const {
    // Set on every call, so the caller never reads a stale flag; the value goes back as it came.
    narrowed = false;
    return value;
}

// The empty body is the counterpart of NarrowAttributeValue: what was not narrowed needs no
// widening.
void LumoBkpActionDispatcherV6::WidenAttributeValue(
    std::int32_t /*handle_type*/, std::uint32_t /*key*/,
    std::unique_ptr<Support::AttributeData>& /*value*/) const {}

}  // namespace Tavrin::Server
