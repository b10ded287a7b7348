#include "Protocol/RKPRequestBufferDeserializer.h"

#include <utility>

#include "Protocol/CodecMessages.h"
#include "Protocol/DeserializationContext.h"
#include "Protocol/PrimitiveCodec.h"
#include "Protocol/ProtocolExceptions.h"
#include "Protocol/RKPCancel.h"
#include "Protocol/RKPCreate.h"
#include "Protocol/RKPCursor.h"
#include "Protocol/RKPDestroy.h"
#include "Protocol/RKPExecute.h"
#include "Protocol/RKPGetAttr.h"
#include "Protocol/RKPLogin.h"
#include "Protocol/RKPPrepareMeta.h"
#include "Protocol/RKPPrepareSQL.h"
#include "Protocol/RKPReadData.h"
#include "Protocol/RKPSetAttr.h"
#include "Protocol/RKPTransact.h"
#include "Protocol/RKPTranslate.h"
#include "Protocol/RKPWriteData.h"

namespace Tavrin::Protocol {

using Support::tavrin_wstring;

namespace {

constexpr const char* kClass = "RKPRequestBufferDeserializer";

// The body readers in wire order; each reads one field at the reader's place and moves it on.
class BodyReader {
public:
    explicit BodyReader(DeserializationContext& context)
        : reader_(context.GetReader()), codec_(context.GetCodec()) {}

    std::uint32_t UInt32() {
        std::uint32_t value = 0;
        codec_.ReadUInt32(reader_, value);
        return value;
    }
    bool Bool() {
        bool value = false;
        codec_.ReadBool(reader_, value);
        return value;
    }
    /// One enumeration byte, refused outside first to last.
    std::int32_t Enum(std::int32_t first, std::int32_t last) {
        std::uint8_t value = 0;
        codec_.ReadUInt8(reader_, value);
        if (value < first || value > last) {
            throw MessagesException(kEnumOutOfRange);
        }
        return value;
    }
    /// One enumeration byte whose range the request's dispatch checks: a value out of range costs that
    /// request an error reply, not the connection.
    std::int32_t Kind() {
        std::uint8_t value = 0;
        codec_.ReadUInt8(reader_, value);
        return value;
    }
    tavrin_wstring String() {
        tavrin_wstring value;
        codec_.ReadString(reader_, value);
        return value;
    }
    WireBlock Block() {
        WireBlock block;
        codec_.ReadBlock(reader_, block.position, block.length);
        return block;
    }
    template <typename Collection>
    Collection Read() {
        Collection value;
        ReadCollection(value);
        return value;
    }

private:
    void ReadCollection(UInt32List& value) { codec_.ReadUInt32List(reader_, value); }
    void ReadCollection(StringList& value) { codec_.ReadStringList(reader_, value); }
    void ReadCollection(OptionMap& value) { codec_.ReadOptionMap(reader_, value); }
    void ReadCollection(MetadataMap& value) { codec_.ReadUInt32StringMap(reader_, value); }
    void ReadCollection(SettingsMap& value) { codec_.ReadStringMap(reader_, value); }

    BufferDescriptorReader& reader_;
    const PrimitiveCodec& codec_;
};

}  // namespace

RKPRequestBufferDeserializer::RKPRequestBufferDeserializer(Support::ILogger* logger)
    : RKPRequestDeserializer(logger) {
    LogEntry(kClass, kClass);
}

std::unique_ptr<RKPLogin> RKPRequestBufferDeserializer::DeserializeRKPLogin(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPLogin");
    BodyReader body(context);
    auto request = std::make_unique<RKPLogin>();
    request->SetHandle(body.UInt32());
    request->SetSettings(body.Read<SettingsMap>());
    request->SetConnectFlag(body.Bool());
    return request;
}

std::unique_ptr<RKPCreate> RKPRequestBufferDeserializer::DeserializeRKPCreate(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPCreate");
    BodyReader body(context);
    auto request = std::make_unique<RKPCreate>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Enum(kHandleTypeConnection, kHandleTypeStatement));
    return request;
}

std::unique_ptr<RKPDestroy> RKPRequestBufferDeserializer::DeserializeRKPDestroy(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPDestroy");
    BodyReader body(context);
    auto request = std::make_unique<RKPDestroy>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Enum(kHandleTypeConnection, kHandleTypeStatement));
    return request;
}

std::unique_ptr<RKPTranslate> RKPRequestBufferDeserializer::DeserializeRKPTranslate(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPTranslate");
    BodyReader body(context);
    auto request = std::make_unique<RKPTranslate>();
    request->SetHandle(body.UInt32());
    request->SetTranslateType(body.Kind());
    request->SetText(body.String());
    return request;
}

std::unique_ptr<RKPPrepareSQL> RKPRequestBufferDeserializer::DeserializeRKPPrepareSQL(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPPrepareSQL");
    BodyReader body(context);
    auto request = std::make_unique<RKPPrepareSQL>();
    request->SetHandle(body.UInt32());
    request->SetStatementText(body.String());
    return request;
}

std::unique_ptr<RKPPrepareMeta> RKPRequestBufferDeserializer::DeserializeRKPPrepareMeta(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPPrepareMeta");
    BodyReader body(context);
    auto request = std::make_unique<RKPPrepareMeta>();
    request->SetHandle(body.UInt32());
    request->SetMetadataMap(body.Read<MetadataMap>());
    request->SetRestrictions(body.Read<StringList>());
    return request;
}

std::unique_ptr<RKPExecute> RKPRequestBufferDeserializer::DeserializeRKPExecute(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPExecute");
    BodyReader body(context);
    auto request = std::make_unique<RKPExecute>();
    request->SetHandle(body.UInt32());
    request->SetStatementText(body.String());
    return request;
}

std::unique_ptr<RKPCursor> RKPRequestBufferDeserializer::DeserializeRKPCursor(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPCursor");
    BodyReader body(context);
    auto request = std::make_unique<RKPCursor>();
    request->SetHandle(body.UInt32());
    request->SetOptions(body.Read<OptionMap>());
    request->SetText(body.String());
    return request;
}

std::unique_ptr<RKPTransact> RKPRequestBufferDeserializer::DeserializeRKPTransact(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPTransact");
    BodyReader body(context);
    auto request = std::make_unique<RKPTransact>();
    request->SetHandle(body.UInt32());
    request->SetTransactType(body.Kind());
    return request;
}

std::unique_ptr<RKPGetAttr> RKPRequestBufferDeserializer::DeserializeRKPGetAttr(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPGetAttr");
    BodyReader body(context);
    auto request = std::make_unique<RKPGetAttr>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Kind());
    request->SetAttributeKeys(body.Read<UInt32List>());
    return request;
}

std::unique_ptr<RKPSetAttr> RKPRequestBufferDeserializer::DeserializeRKPSetAttr(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPSetAttr");
    BodyReader body(context);
    auto request = std::make_unique<RKPSetAttr>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Kind());
    request->SetAttributeKeys(body.Read<UInt32List>());
    request->SetValueOffsets(body.Read<UInt32List>());
    request->SetValueBuffer(body.Block());
    return request;
}

std::unique_ptr<RKPWriteData> RKPRequestBufferDeserializer::DeserializeRKPWriteData(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPWriteData");
    BodyReader body(context);
    auto request = std::make_unique<RKPWriteData>();
    request->SetHandle(body.UInt32());
    request->SetWriteType(body.Enum(kWriteParameterData, kWriteTypeLast));
    request->SetFlag(body.Bool());
    request->SetDataDescriptors(body.Read<UInt32List>());
    request->SetDataBuffer(body.Block());
    return request;
}

std::unique_ptr<RKPReadData> RKPRequestBufferDeserializer::DeserializeRKPReadData(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPReadData");
    BodyReader body(context);
    auto request = std::make_unique<RKPReadData>();
    request->SetHandle(body.UInt32());
    request->SetReadType(body.Enum(kReadOutputParameters, kReadTypeLast));
    request->SetOptions(body.Read<OptionMap>());
    return request;
}

std::unique_ptr<RKPCancel> RKPRequestBufferDeserializer::DeserializeRKPCancel(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPCancel");
    BodyReader body(context);
    auto request = std::make_unique<RKPCancel>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Kind());
    return request;
}

}  // namespace Tavrin::Protocol
