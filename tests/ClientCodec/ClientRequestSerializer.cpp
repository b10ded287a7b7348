/*
 * Writes request bodies and computes their lengths from one field list per request, so the two
 * cannot differ in which fields they cover or in what order. A Body overload names the fields,
 * VisitFields passes them one by one to a visitor and adds up the results. FieldWriter puts each
 * field on the context's writer and returns its size, while FieldMeasure returns the size and
 * writes nothing. The macro at the end gives each request type a Serialize and a GetLength that
 * differ only in the visitor. A new kind of field needs an overload in both visitors.
 */
#include "ClientCodec/ClientRequestSerializer.h"

#include <cstdint>
#include <limits>

#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/PrimitiveCodec.h"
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
#include "Protocol/SerializationContext.h"

namespace Tavrin::Protocol::Client {

using Support::tavrin_wstring;

namespace {

// An enumeration travels as one byte.
struct Enum8 {
    // Kept at full width until FieldWriter cuts it to a byte, where 257 becomes 1.
    std::int32_t value;
};
// A bool is its own field kind, kept apart from the integers.
struct Flag {
    // A bare bool would convert to std::uint32_t and take four bytes on the wire instead of one.
    bool value;
};

// The maps' entry counts are 32 bits wide on the wire, so a size has to fit in that.
std::uint32_t Count(std::size_t size) { return static_cast<std::uint32_t>(size); }

// Writes each field in its wire form; measuring walks the same field lists (Body below).
class FieldWriter {
public:
    // Keeps references into the context, so the visitor must not outlive it.
    explicit FieldWriter(SerializationContext& context)
        : writer_(context.GetWriter()), codec_(context.GetCodec()) {}

    std::uint64_t operator()(std::uint32_t value) { return codec_.WriteUInt32(writer_, value); }
    std::uint64_t operator()(Enum8 value) {
        return codec_.WriteUInt8(writer_, static_cast<std::uint8_t>(value.value));
    }
    std::uint64_t operator()(Flag value) { return codec_.WriteBool(writer_, value.value); }
    std::uint64_t operator()(const tavrin_wstring& value) { return codec_.WriteString(writer_, value); }
    std::uint64_t operator()(const WireBlock& block) {
        return codec_.WriteBlock(writer_, block.position, block.length);
    }
    std::uint64_t operator()(const UInt32List& list) { return codec_.WriteList(writer_, list); }
    std::uint64_t operator()(const StringList& list) { return codec_.WriteList(writer_, list); }
    // The count goes first and the entries follow in the map's own iteration order, each a
    // one-byte key and an eight-byte value. The returned size includes the count.
    std::uint64_t operator()(const OptionMap& map) {
        std::uint64_t size = codec_.WriteUInt32(writer_, Count(map.size()));
        for (const auto& [key, value] : map) {
            size += codec_.WriteUInt8(writer_, key);
            size += codec_.WriteUInt64(writer_, value);
        }
        return size;
    }
    // Here the key takes four bytes, unlike the one-byte key of an OptionMap, and the value is a
    // string.
    std::uint64_t operator()(const MetadataMap& map) {
        std::uint64_t size = codec_.WriteUInt32(writer_, Count(map.size()));
        for (const auto& [key, value] : map) {
            size += codec_.WriteUInt32(writer_, key);
            size += codec_.WriteString(writer_, value);
        }
        return size;
    }
    std::uint64_t operator()(const SettingsMap& map) {
        std::uint64_t size = codec_.WriteUInt32(writer_, Count(map.size()));
        for (const auto& [key, value] : map) {
            size += codec_.WriteString(writer_, key);
            size += codec_.WriteString(writer_, value);
        }
        return size;
    }

private:
    BufferDescriptorWriter& writer_;
    const PrimitiveCodec& codec_;
};

// The counterpart of FieldWriter: each overload must return what the writer's overload for the
// same type returns, or GetLength would announce a length that Serialize does not produce.
class FieldMeasure {
public:
    explicit FieldMeasure(SerializationContext& context) : codec_(context.GetCodec()) {}

    std::uint64_t operator()(std::uint32_t) { return 4; }
    std::uint64_t operator()(Enum8) { return 1; }
    std::uint64_t operator()(Flag) { return 1; }
    // The size of a string is asked of the codec instance. Blocks and integer lists are measured
    // by static functions, as they need nothing from it.
    std::uint64_t operator()(const tavrin_wstring& value) { return codec_.GetStringLength(value); }
    std::uint64_t operator()(const WireBlock& block) { return PrimitiveCodec::GetBlockLength(block.length); }
    std::uint64_t operator()(const UInt32List& list) { return PrimitiveCodec::GetListLength(list); }
    std::uint64_t operator()(const StringList& list) { return codec_.GetListLength(list); }
    // Entries have a fixed size of 1 + 8 bytes, so no loop is needed: two options take 4 + 2 * 9 =
    // 22 bytes. The count is widened first so that the product is computed in 64 bits.
    std::uint64_t operator()(const OptionMap& map) { return 4 + 9 * std::uint64_t{map.size()}; }
    // Four bytes for the count, then four for each key plus its string. Two strings that measure
    // 10 and 14 bytes give 4 + 14 + 18 = 36.
    std::uint64_t operator()(const MetadataMap& map) {
        std::uint64_t size = 4;
        for (const auto& entry : map) {
            size += 4 + codec_.GetStringLength(entry.second);
        }
        return size;
    }
    // Both halves of an entry are strings, so only the count has a fixed size.
    std::uint64_t operator()(const SettingsMap& map) {
        std::uint64_t size = 4;
        for (const auto& [key, value] : map) {
            size += codec_.GetStringLength(key) + codec_.GetStringLength(value);
        }
        return size;
    }

private:
    const PrimitiveCodec& codec_;
};

// The fold over the comma operator runs strictly from left to right, so the order of the arguments
// is the order on the wire. Adding the calls up in one expression with + would not guarantee that
// order.
template <typename Visitor, typename... Fields>
std::uint64_t VisitFields(Visitor& visit, const Fields&... fields) {
    std::uint64_t size = 0;
    ((size += visit(fields)), ...);
    return size;
}

// Each request's fields in wire order.
template <typename V>
std::uint64_t Body(V& v, const RKPLogin& r) {
    // With no settings this is 4 bytes for the handle, 4 for the empty map's count and 1 for the
    // flag, 9 in all.
    return VisitFields(v, r.GetHandle(), r.GetSettings(), Flag{r.GetConnectFlag()});
}
template <typename V>
std::uint64_t Body(V& v, const RKPCreate& r) {
    return VisitFields(v, r.GetHandle(), Enum8{r.GetHandleType()});
}
template <typename V>
std::uint64_t Body(V& v, const RKPDestroy& r) {
    // The same layout as for RKPCreate and RKPCancel. The body does not say which request it is,
    // so equal values give equal bytes for all three.
    return VisitFields(v, r.GetHandle(), Enum8{r.GetHandleType()});
}
template <typename V>
std::uint64_t Body(V& v, const RKPTranslate& r) {
    return VisitFields(v, r.GetHandle(), Enum8{r.GetTranslateType()}, r.GetText());
}
template <typename V>
std::uint64_t Body(V& v, const RKPPrepareSQL& r) {
    return VisitFields(v, r.GetHandle(), r.GetStatementText());
}
template <typename V>
std::uint64_t Body(V& v, const RKPPrepareMeta& r) {
    return VisitFields(v, r.GetHandle(), r.GetMetadataMap(), r.GetRestrictions());
}
template <typename V>
std::uint64_t Body(V& v, const RKPExecute& r) {
    return VisitFields(v, r.GetHandle(), r.GetStatementText());
}
template <typename V>
std::uint64_t Body(V& v, const RKPCursor& r) {
    return VisitFields(v, r.GetHandle(), r.GetOptions(), r.GetText());
}
template <typename V>
std::uint64_t Body(V& v, const RKPTransact& r) {
    return VisitFields(v, r.GetHandle(), Enum8{r.GetTransactType()});
}
template <typename V>
std::uint64_t Body(V& v, const RKPGetAttr& r) {
    return VisitFields(v, r.GetHandle(), Enum8{r.GetHandleType()}, r.GetAttributeKeys());
}
template <typename V>
std::uint64_t Body(V& v, const RKPSetAttr& r) {
    // The offsets index into the value buffer; ClientCodec::WriteAttributeValues produces such a
    // pair. The numbers of keys and offsets are not compared, so lists of different lengths go out
    // as they are.
    return VisitFields(v, r.GetHandle(), Enum8{r.GetHandleType()}, r.GetAttributeKeys(), r.GetValueOffsets(),
                       r.GetValueBuffer());
}
template <typename V>
std::uint64_t Body(V& v, const RKPWriteData& r) {
    // The flag needs its wrapper to stay one byte. The descriptors go ahead of the data buffer,
    // which ends the body.
    return VisitFields(v, r.GetHandle(), Enum8{r.GetWriteType()}, Flag{r.GetFlag()}, r.GetDataDescriptors(),
                       r.GetDataBuffer());
}
template <typename V>
std::uint64_t Body(V& v, const RKPReadData& r) {
    // One option makes this 4 + 1 + (4 + 9) = 18 bytes, and no options make it 9.
    return VisitFields(v, r.GetHandle(), Enum8{r.GetReadType()}, r.GetOptions());
}
template <typename V>
std::uint64_t Body(V& v, const RKPCancel& r) {
    return VisitFields(v, r.GetHandle(), Enum8{r.GetHandleType()});
}

// The visitor needs a name because Body takes it by non-const reference, which a temporary cannot
// bind to.
template <typename Request>
std::uint64_t Write(const Request& request, SerializationContext& context) {
    FieldWriter writer(context);
    return Body(writer, request);
}

// Only the context's codec is used, so its writer stays where it is. The codec has to be the one
// that will write the request, or the string sizes may not match.
template <typename Request>
std::uint64_t Measure(const Request& request, SerializationContext& context) {
    FieldMeasure measure(context);
    return Body(measure, request);
}

}  // namespace

// Virtual functions cannot be templates, so each request type needs its own pair of overrides; the
// macro spells them out and forwards to the templates above.
#define TAVRIN_CLIENT_REQUEST(Request)                                                                      \
    std::uint64_t ClientRequestSerializer::Serialize(const Request& request, SerializationContext& context) \
        const {                                                                                             \
        return Write(request, context);                                                                     \
    }                                                                                                       \
    std::uint64_t ClientRequestSerializer::GetLength(const Request& request, SerializationContext& context) \
        const {                                                                                             \
        return Measure(request, context);                                                                   \
    }

// A further request type needs a line here, a Body overload and two declarations in the header. An
// override that is declared but has no line here would be left without a definition.
TAVRIN_CLIENT_REQUEST(RKPCancel)
TAVRIN_CLIENT_REQUEST(RKPReadData)
TAVRIN_CLIENT_REQUEST(RKPWriteData)
TAVRIN_CLIENT_REQUEST(RKPSetAttr)
TAVRIN_CLIENT_REQUEST(RKPGetAttr)
TAVRIN_CLIENT_REQUEST(RKPTransact)
TAVRIN_CLIENT_REQUEST(RKPCursor)
TAVRIN_CLIENT_REQUEST(RKPExecute)
TAVRIN_CLIENT_REQUEST(RKPPrepareMeta)
TAVRIN_CLIENT_REQUEST(RKPPrepareSQL)
TAVRIN_CLIENT_REQUEST(RKPTranslate)
TAVRIN_CLIENT_REQUEST(RKPDestroy)
TAVRIN_CLIENT_REQUEST(RKPCreate)
TAVRIN_CLIENT_REQUEST(RKPLogin)

#undef TAVRIN_CLIENT_REQUEST

}  // namespace Tavrin::Protocol::Client
