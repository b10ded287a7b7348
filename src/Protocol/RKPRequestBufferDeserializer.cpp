/*
 * Turns request bodies on the wire into request objects, one method per kind of request. Each
 * method sets a local BodyReader over the caller's context, has it make and charge the empty
 * request, then fills one field per statement; since a read moves the shared reader on, the order
 * of the statements is the wire order. Bad input ends in one of two ways here: an exception
 * abandons the read, the unique_ptr freeing the half-filled request, or a refusal is stored in the
 * request and its remaining fields are still read.
 */
#include "Protocol/RKPRequestBufferDeserializer.h"

#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include <unicode/unistr.h>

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

// What the objects built from the wire hold, counted against the message's allowance: an allocation's
// header and rounding, a list's slot for each request (with room to grow), a map's node links.
constexpr std::uint64_t kAllocationOverhead = 16;
constexpr std::uint64_t kRequestSlot = 2 * sizeof(void*);
constexpr std::uint64_t kMapNodeLinks = 32;
// Code units an ICU string holds inside its object; longer text lies in a buffer of its own.
constexpr std::int32_t kInlineUnits = (sizeof(icu::UnicodeString) - sizeof(void*) - 2) / sizeof(char16_t);

// The memory a string holds outside its own tavrin_wstring object, which the list, map or request
// around it accounts for. The null string holds none. With a 64-byte ICU object and 8-byte
// pointers, 27 units fit inline: a text of capacity 27 or less costs 64 + 16 = 80, and one of
// capacity 100 costs 80 + 4 + 200 + 16 = 300.
std::uint64_t StringCost(const tavrin_wstring& value) {
    const icu::UnicodeString* text = value.GetUnicodeString();
    if (text == nullptr) {
        return 0;
    }
    std::uint64_t cost = sizeof(icu::UnicodeString) + kAllocationOverhead;
    // Capacity is counted rather than length, because the buffer occupies its full size however
    // little of it the text fills.
    if (text->getCapacity() > kInlineUnits) {
        // The buffer's reference count and its units.
        cost += sizeof(std::int32_t) + 2 * std::uint64_t(text->getCapacity()) + kAllocationOverhead;
    }
    return cost;
}

// The body readers in wire order; each reads one field at the reader's place and moves it on, and counts
// what it built against the message's allowance.
class BodyReader {
public:
    // Only references are kept, so the context must outlive this object. The reader belongs to the
    // context's state: where one body ends is where the context's next read starts.
    explicit BodyReader(DeserializationContext& context)
        : context_(context), reader_(context.GetReader()), codec_(context.GetCodec()) {}

    /// A new request, counted.
    template <typename Request>
    std::unique_ptr<Request> New() {
        // Charged ahead of the allocation, so that if the charge throws, no request has been made.
        // Strings and collections are charged after they are built, since their capacity is known
        // only then.
        context_.ChargeDecoded(sizeof(Request) + kAllocationOverhead + kRequestSlot);
        return std::make_unique<Request>();
    }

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
        // The byte is widened to int for both comparisons, and both ends of the range are allowed.
        // The exception leaves the deserializing method too, so the rest of the body stays unread.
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
        context_.ChargeDecoded(StringCost(value));
        return value;
    }
    // Nothing is charged: the block stays in the received buffers, and only its position and
    // length are stored. The position holds those buffers, so they live at least as long as the
    // request does.
    WireBlock Block() {
        WireBlock block;
        codec_.ReadBlock(reader_, block.position, block.length);
        return block;
    }
    template <typename Collection>
    Collection Read() {
        Collection value;
        // No bound is passed, so the count is limited only by the codec's check that the rest of
        // the message could hold that many elements.
        ReadCollection(value, nullptr);
        Charge(value);
        return value;
    }
    /// A collection of at most most elements. A longer one is stepped over, not built, and the request is
    /// refused with "TooManyElements" naming the field, the count and the bound: its dispatch answers it.
    template <typename Collection>
    Collection Read(RequestDispatchable& request, std::uint32_t most, const char* field) {
        Collection value;
        ElementBound bound{most};
        ReadCollection(value, &bound);
        // For example, with most 3 and a count of 5, the codec steps over the 5 elements, leaves
        // value empty and sets refused_count to 5. The reader then stands at the next field, so
        // the caller can go on reading the body in order. The request comes back with an empty
        // collection, and the refusal is what tells this apart from one that was sent empty.
        if (bound.Refused()) {
            request.SetRefusal(MessagesException(
                kTooManyElements, {tavrin_wstring(field), tavrin_wstring(std::to_string(bound.refused_count)),
                                   tavrin_wstring(std::to_string(most))}));
        }
        Charge(value);
        return value;
    }

private:
    // The codec takes no bound for this type, so the bounded Read would never refuse it; the same
    // holds for OptionMap below. The deserializers read both through the unbounded Read.
    void ReadCollection(UInt32List& value, ElementBound* /*bound*/) { codec_.ReadUInt32List(reader_, value); }
    void ReadCollection(StringList& value, ElementBound* bound) {
        codec_.ReadStringList(reader_, value, bound);
    }
    // Keys are single bytes and a repeated key replaces its value, so the map cannot grow past 256
    // entries however long the wire count is.
    void ReadCollection(OptionMap& value, ElementBound* /*bound*/) { codec_.ReadOptionMap(reader_, value); }
    void ReadCollection(MetadataMap& value, ElementBound* bound) {
        codec_.ReadUInt32StringMap(reader_, value, bound);
    }
    void ReadCollection(SettingsMap& value, ElementBound* bound) {
        codec_.ReadStringMap(reader_, value, bound);
    }

    void Charge(const UInt32List& value) {
        // A capacity of 10 costs 10 * 4 + 16 = 56. An empty list is still charged the 16.
        context_.ChargeDecoded(value.capacity() * sizeof(std::uint32_t) + kAllocationOverhead);
    }
    void Charge(const StringList& value) {
        // The string objects lie in the vector's own buffer, spare slots included; the loop adds
        // what each string holds beyond that.
        std::uint64_t cost = value.capacity() * sizeof(tavrin_wstring) + kAllocationOverhead;
        for (const tavrin_wstring& item : value) {
            cost += StringCost(item);
        }
        context_.ChargeDecoded(cost);
    }
    template <typename Key, typename Value>
    void Charge(const std::map<Key, Value>& value) {
        // Entries are counted after repeated keys have merged. For an OptionMap, where the pair
        // typically takes 16 bytes, an entry costs 32 + 16 + 16 = 64, so three cost 192.
        std::uint64_t cost =
            value.size() * (kMapNodeLinks + sizeof(std::pair<const Key, Value>) + kAllocationOverhead);
        for (const auto& [key, item] : value) {
            // Integer keys and values lie wholly in the node and add nothing. An OptionMap takes
            // neither branch, a MetadataMap only the one for values, a SettingsMap both.
            if constexpr (std::is_same_v<Key, tavrin_wstring>) {
                cost += StringCost(key);
            }
            if constexpr (std::is_same_v<Value, tavrin_wstring>) {
                cost += StringCost(item);
            }
        }
        context_.ChargeDecoded(cost);
    }

    DeserializationContext& context_;
    BufferDescriptorReader& reader_;
    const PrimitiveCodec& codec_;
};

}  // namespace

RKPRequestBufferDeserializer::RKPRequestBufferDeserializer(Support::ILogger* logger)
    : RKPRequestDeserializer(logger) {
    LogEntry(kClass, kClass);
}

// The connect flag follows the settings on the wire, so it is read even when the settings were
// refused for their number.
std::unique_ptr<RKPLogin> RKPRequestBufferDeserializer::DeserializeRKPLogin(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPLogin");
    BodyReader body(context);
    auto request = body.New<RKPLogin>();
    request->SetHandle(body.UInt32());
    request->SetSettings(body.Read<SettingsMap>(*request, kMaxLoginSettings, "settings map"));
    request->SetConnectFlag(body.Bool());
    return request;
}

// The handle type is checked here, so a value out of range throws; the attribute and cancel
// requests leave the same field to their dispatch.
std::unique_ptr<RKPCreate> RKPRequestBufferDeserializer::DeserializeRKPCreate(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPCreate");
    BodyReader body(context);
    auto request = body.New<RKPCreate>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Enum(kHandleTypeConnection, kHandleTypeStatement));
    return request;
}

std::unique_ptr<RKPDestroy> RKPRequestBufferDeserializer::DeserializeRKPDestroy(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPDestroy");
    BodyReader body(context);
    auto request = body.New<RKPDestroy>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Enum(kHandleTypeConnection, kHandleTypeStatement));
    return request;
}

// The translate type is passed on unchecked and the text after it is read all the same, which
// leaves the reader at the end of the body.
std::unique_ptr<RKPTranslate> RKPRequestBufferDeserializer::DeserializeRKPTranslate(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPTranslate");
    BodyReader body(context);
    auto request = body.New<RKPTranslate>();
    request->SetHandle(body.UInt32());
    request->SetTranslateType(body.Kind());
    request->SetText(body.String());
    return request;
}

std::unique_ptr<RKPPrepareSQL> RKPRequestBufferDeserializer::DeserializeRKPPrepareSQL(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPPrepareSQL");
    BodyReader body(context);
    auto request = body.New<RKPPrepareSQL>();
    request->SetHandle(body.UInt32());
    request->SetStatementText(body.String());
    return request;
}

// The map and the list have separate bounds. A map that is too long is stepped over whole, so the
// restrictions are still read from their right place.
std::unique_ptr<RKPPrepareMeta> RKPRequestBufferDeserializer::DeserializeRKPPrepareMeta(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPPrepareMeta");
    BodyReader body(context);
    auto request = body.New<RKPPrepareMeta>();
    request->SetHandle(body.UInt32());
    request->SetMetadataMap(body.Read<MetadataMap>(*request, kMaxCatalogMapEntries, "catalog map"));
    request->SetRestrictions(body.Read<StringList>(*request, kMaxCatalogRestrictions, "restriction list"));
    return request;
}

std::unique_ptr<RKPExecute> RKPRequestBufferDeserializer::DeserializeRKPExecute(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPExecute");
    BodyReader body(context);
    auto request = body.New<RKPExecute>();
    request->SetHandle(body.UInt32());
    request->SetStatementText(body.String());
    return request;
}

// The options carry no element bound, and the text comes last; a null text takes just its presence
// byte on the wire.
std::unique_ptr<RKPCursor> RKPRequestBufferDeserializer::DeserializeRKPCursor(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPCursor");
    BodyReader body(context);
    auto request = body.New<RKPCursor>();
    request->SetHandle(body.UInt32());
    request->SetOptions(body.Read<OptionMap>());
    request->SetText(body.String());
    return request;
}

std::unique_ptr<RKPTransact> RKPRequestBufferDeserializer::DeserializeRKPTransact(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPTransact");
    BodyReader body(context);
    auto request = body.New<RKPTransact>();
    request->SetHandle(body.UInt32());
    request->SetTransactType(body.Kind());
    return request;
}

std::unique_ptr<RKPGetAttr> RKPRequestBufferDeserializer::DeserializeRKPGetAttr(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPGetAttr");
    BodyReader body(context);
    auto request = body.New<RKPGetAttr>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Kind());
    request->SetAttributeKeys(body.Read<UInt32List>());
    return request;
}

// Keys, offsets and values are three separate fields, and the lengths of the two lists are not
// compared here. Code that pairs a key with its offset has to check that both exist, and that the
// offset lies within the value block.
std::unique_ptr<RKPSetAttr> RKPRequestBufferDeserializer::DeserializeRKPSetAttr(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPSetAttr");
    BodyReader body(context);
    auto request = body.New<RKPSetAttr>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Kind());
    request->SetAttributeKeys(body.Read<UInt32List>());
    request->SetValueOffsets(body.Read<UInt32List>());
    request->SetValueBuffer(body.Block());
    return request;
}

// An unknown write type throws before the data is reached. The flag is true only for the byte 1;
// any other byte reads as false and is not refused.
std::unique_ptr<RKPWriteData> RKPRequestBufferDeserializer::DeserializeRKPWriteData(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPWriteData");
    BodyReader body(context);
    auto request = body.New<RKPWriteData>();
    request->SetHandle(body.UInt32());
    request->SetWriteType(body.Enum(kWriteParameterData, kWriteTypeLast));
    request->SetFlag(body.Bool());
    request->SetDataDescriptors(body.Read<UInt32List>());
    request->SetDataBuffer(body.Block());
    return request;
}

// The wire order is handle, read type, options, which is not the order of the members in
// RKPReadData.
std::unique_ptr<RKPReadData> RKPRequestBufferDeserializer::DeserializeRKPReadData(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPReadData");
    BodyReader body(context);
    auto request = body.New<RKPReadData>();
    request->SetHandle(body.UInt32());
    request->SetReadType(body.Enum(kReadOutputParameters, kReadTypeLast));
    request->SetOptions(body.Read<OptionMap>());
    return request;
}

// The body is 5 bytes: 4 for the handle, then 1 for its type, though RKPCancel declares the type
// first.
std::unique_ptr<RKPCancel> RKPRequestBufferDeserializer::DeserializeRKPCancel(
    DeserializationContext& context) const {
    LogEntry(kClass, "DeserializeRKPCancel");
    BodyReader body(context);
    auto request = body.New<RKPCancel>();
    request->SetHandle(body.UInt32());
    request->SetHandleType(body.Kind());
    return request;
}

}  // namespace Tavrin::Protocol
