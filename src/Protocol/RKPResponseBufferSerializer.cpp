/*
 * Writes and measures the bodies of the response records from one field list per record. Serialize
 * goes through Write, which runs the record's Body with a FieldWriter; GetLength goes through
 * Measure, which runs the same Body with a FieldMeasure. Every body starts with the diagnostics,
 * and none includes a type id. The serializer itself keeps nothing between calls: the output goes
 * to the writer that belongs to the context.
 */
#include "Protocol/RKPResponseBufferSerializer.h"

#include <limits>
#include <span>

#include "Protocol/PrimitiveCodec.h"
#include "Protocol/RKPApplied.h"
#include "Protocol/RKPData.h"
#include "Protocol/RKPError.h"
#include "Protocol/RKPHandle.h"
#include "Protocol/RKPMetaExecuted.h"
#include "Protocol/RKPMetaPrepared.h"
#include "Protocol/RKPOk.h"
#include "Protocol/RKPTranslated.h"
#include "Protocol/RKPUnauth.h"
#include "Protocol/SerializationContext.h"
#include "Support/ErrorException.h"

namespace Tavrin::Protocol {

using Support::tavrin_wstring;

namespace {

// Serves as both class and method name when the constructor logs itself.
constexpr const char* kClass = "RKPResponseBufferSerializer";

// The codes of RKPData: their count as a u32, then the codes run-length coded.
struct RunLengthCodes {
    // Borrowed, not copied: Body builds the wrapper as a temporary that lasts until VisitFields
    // returns. The separate type is what selects the run-length overloads; a bare ByteList would
    // fall to the List template and take another wire form.
    const ByteList& codes;
};

// The count travels as a u32, so a longer list is refused rather than narrowed: 4294967297 codes
// would otherwise be announced as 1.
std::uint32_t CodeCount(const ByteList& codes) {
    if (codes.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw Support::SupportException(Support::SupportError(Support::SupportErrorId::OutOfMemToSerialize));
    }
    return static_cast<std::uint32_t>(codes.size());
}

// Writes each field in its wire form. Writing and measuring walk the same field list (Body below), so
// a length can never disagree with what is written.
class FieldWriter {
public:
    // Keeps references into the context, so the visitor must not outlive it; Write holds it as a
    // local for one body.
    explicit FieldWriter(SerializationContext& context)
        : writer_(context.GetWriter()), codec_(context.GetCodec()) {}

    // A field has to be exactly this type to land here. Another integer type would match the List
    // template better than it would convert.
    std::uint64_t operator()(std::uint32_t value) { return codec_.WriteUInt32(writer_, value); }
    std::uint64_t operator()(const tavrin_wstring& value) { return codec_.WriteString(writer_, value); }
    std::uint64_t operator()(const WireBlock& block) {
        return codec_.WriteBlock(writer_, block.position, block.length);
    }
    std::uint64_t operator()(const RunLengthCodes& codes) {
        // The count is of codes, not of runs: five equal codes still announce 5. It is written in
        // its own statement because the operands of a single + have no fixed order, and the runs
        // could then go out before their count. CodeCount is evaluated first, so a refused list
        // writes neither.
        const std::uint64_t size = codec_.WriteUInt32(writer_, CodeCount(codes.codes));
        return size + codec_.WriteRunLengthList(writer_, std::span<const std::uint8_t>(codes.codes));
    }
    // Takes every field type without an overload above, such as the diagnostics and settings
    // lists; a type that the codec's WriteList does not accept fails to compile here.
    template <typename List>
    std::uint64_t operator()(const List& list) {
        return codec_.WriteList(writer_, list);
    }

private:
    BufferDescriptorWriter& writer_;
    const PrimitiveCodec& codec_;
};

// Mirrors the overloads of FieldWriter so that one Body works with both. A field type given its
// own overload in one class needs it in the other, or it falls to the List template there. It
// never asks the context for its writer, so measuring produces no output.
class FieldMeasure {
public:
    explicit FieldMeasure(SerializationContext& context) : codec_(context.GetCodec()) {}

    std::uint64_t operator()(std::uint32_t /*value*/) { return PrimitiveCodec::GetUInt32Length(); }
    // Asks the context's own codec, the same one that FieldWriter would write the string with.
    std::uint64_t operator()(const tavrin_wstring& value) { return codec_.GetStringLength(value); }
    // Only the length matters here; the block's position is not used.
    std::uint64_t operator()(const WireBlock& block) { return PrimitiveCodec::GetBlockLength(block.length); }
    std::uint64_t operator()(const RunLengthCodes& codes) {
        // One expression is enough here, unlike in FieldWriter, because the order of two
        // measurements has no effect on the sum.
        return PrimitiveCodec::GetUInt32Length() +
               PrimitiveCodec::GetRunLengthListLength(std::span<const std::uint8_t>(codes.codes));
    }
    template <typename List>
    std::uint64_t operator()(const List& list) {
        return codec_.GetListLength(list);
    }

private:
    const PrimitiveCodec& codec_;
};

// Visits the fields in order; the comma fold sequences them left to right.
template <typename Visitor, typename... Fields>
std::uint64_t VisitFields(Visitor& visit, const Fields&... fields) {
    // Each visit returns only its own bytes, so visits returning 12, 4 and 30 give 46. Folding
    // with + instead would leave the order of the calls, and with it the wire order, unspecified.
    std::uint64_t size = 0;
    ((size += visit(fields)), ...);
    return size;
}

// Each response's fields in wire order.
template <typename Visitor>
std::uint64_t Body(Visitor& v, const RKPError& r) {
    // RKPOk has the same single-field layout, so the layout of the body does not tell the two
    // apart.
    return VisitFields(v, r.GetDiagnostics());
}
template <typename Visitor>
std::uint64_t Body(Visitor& v, const RKPOk& r) {
    return VisitFields(v, r.GetDiagnostics());
}
// Putting the lists back into declaration order would still compile and measure to the same total,
// so such a slip would show only at the reader.
template <typename Visitor>
std::uint64_t Body(Visitor& v, const RKPUnauth& r) {
    // The list declared second goes first.
    return VisitFields(v, r.GetDiagnostics(), r.GetConnectionHandle(), r.GetSecondSettingsList(),
                       r.GetFirstSettingsList(), r.GetThirdSettingsList());
}
template <typename Visitor>
std::uint64_t Body(Visitor& v, const RKPHandle& r) {
    return VisitFields(v, r.GetDiagnostics(), r.GetHandle());
}
template <typename Visitor>
std::uint64_t Body(Visitor& v, const RKPTranslated& r) {
    return VisitFields(v, r.GetDiagnostics(), r.GetTranslatedText());
}
template <typename Visitor>
std::uint64_t Body(Visitor& v, const RKPData& r) {
    // The codes go out as count and runs, then the data block follows.
    return VisitFields(v, r.GetDiagnostics(), RunLengthCodes{r.GetCodes()}, r.GetDataBlock());
}
template <typename Visitor>
std::uint64_t Body(Visitor& v, const RKPApplied& r) {
    // The statuses are passed without the RunLengthCodes wrapper, so they do not take the form
    // that the codes of RKPData have.
    return VisitFields(v, r.GetDiagnostics(), r.GetStatuses());
}
template <typename Visitor>
std::uint64_t Body(Visitor& v, const RKPMetaPrepared& r) {
    // The result count precedes the lists about the results, and the two metadata blocks close the
    // body, parameters before results.
    return VisitFields(v, r.GetDiagnostics(), r.GetResultCount(), r.GetResultTypes(), r.GetRowCountFlags(),
                       r.GetRowCounts(), r.GetParameterCounts(), r.GetColumnCounts(),
                       r.GetParameterMetadataBlock(), r.GetResultMetadataBlock());
}
template <typename Visitor>
std::uint64_t Body(Visitor& v, const RKPMetaExecuted& r) {
    // This is the RKPMetaPrepared order with two insertions: the first count right after the
    // diagnostics, and the parameter set statuses between the column counts and the metadata
    // blocks. A change to the shared fields has to be made in both bodies.
    return VisitFields(v, r.GetDiagnostics(), r.GetFirstCount(), r.GetResultCount(), r.GetResultTypes(),
                       r.GetRowCountFlags(), r.GetRowCounts(), r.GetParameterCounts(), r.GetColumnCounts(),
                       r.GetParameterSetStatuses(), r.GetParameterMetadataBlock(),
                       r.GetResultMetadataBlock());
}

// The visitor is a named local because Body takes it by non-const reference. If a field throws,
// nothing here takes back the fields written before it.
template <typename Response>
std::uint64_t Write(const Response& response, SerializationContext& context) {
    FieldWriter writer(context);
    return Body(writer, response);
}

// Gives the number that Write would return for the same response, since both add up the same
// fields.
template <typename Response>
std::uint64_t Measure(const Response& response, SerializationContext& context) {
    FieldMeasure measure(context);
    return Body(measure, response);
}

}  // namespace

RKPResponseBufferSerializer::RKPResponseBufferSerializer(Support::ILogger* logger)
    : RKPResponseSerializer(logger) {
    LogEntry(kClass, kClass);
}

// The Serialize overloads share one shape: log, then Write. The logged labels spell the parameter
// with a star although it is a reference, so a search of the log must use that spelling.
std::uint64_t RKPResponseBufferSerializer::Serialize(const RKPMetaExecuted& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "Serialize(RKPMetaExecuted*)");
    return Write(response, context);
}

std::uint64_t RKPResponseBufferSerializer::Serialize(const RKPMetaPrepared& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "Serialize(RKPMetaPrepared*)");
    return Write(response, context);
}

std::uint64_t RKPResponseBufferSerializer::Serialize(const RKPApplied& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "Serialize(RKPApplied*)");
    return Write(response, context);
}

// This is the one overload that goes through CodeCount, and so can refuse a list for its length.
std::uint64_t RKPResponseBufferSerializer::Serialize(const RKPData& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "Serialize(RKPData*)");
    return Write(response, context);
}

std::uint64_t RKPResponseBufferSerializer::Serialize(const RKPTranslated& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "Serialize(RKPTranslated*)");
    return Write(response, context);
}

std::uint64_t RKPResponseBufferSerializer::Serialize(const RKPHandle& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "Serialize(RKPHandle*)");
    return Write(response, context);
}

std::uint64_t RKPResponseBufferSerializer::Serialize(const RKPUnauth& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "Serialize(RKPUnauth*)");
    return Write(response, context);
}

std::uint64_t RKPResponseBufferSerializer::Serialize(const RKPOk& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "Serialize(RKPOk*)");
    return Write(response, context);
}

std::uint64_t RKPResponseBufferSerializer::Serialize(const RKPError& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "Serialize(RKPError*)");
    return Write(response, context);
}

// Measuring logs its own entry too, so a caller that measures and then serializes leaves two
// entries for one response.
std::uint64_t RKPResponseBufferSerializer::GetLength(const RKPMetaExecuted& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "GetLength(RKPMetaExecuted*)");
    return Measure(response, context);
}

std::uint64_t RKPResponseBufferSerializer::GetLength(const RKPMetaPrepared& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "GetLength(RKPMetaPrepared*)");
    return Measure(response, context);
}

std::uint64_t RKPResponseBufferSerializer::GetLength(const RKPApplied& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "GetLength(RKPApplied*)");
    return Measure(response, context);
}

// The result depends on how the codes repeat, not just on how many there are, because runs are
// what is stored.
std::uint64_t RKPResponseBufferSerializer::GetLength(const RKPData& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "GetLength(RKPData*)");
    return Measure(response, context);
}

std::uint64_t RKPResponseBufferSerializer::GetLength(const RKPTranslated& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "GetLength(RKPTranslated*)");
    return Measure(response, context);
}

std::uint64_t RKPResponseBufferSerializer::GetLength(const RKPHandle& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "GetLength(RKPHandle*)");
    return Measure(response, context);
}

std::uint64_t RKPResponseBufferSerializer::GetLength(const RKPUnauth& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "GetLength(RKPUnauth*)");
    return Measure(response, context);
}

std::uint64_t RKPResponseBufferSerializer::GetLength(const RKPOk& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "GetLength(RKPOk*)");
    return Measure(response, context);
}

std::uint64_t RKPResponseBufferSerializer::GetLength(const RKPError& response,
                                                     SerializationContext& context) const {
    LogEntry(kClass, "GetLength(RKPError*)");
    return Measure(response, context);
}

}  // namespace Tavrin::Protocol
