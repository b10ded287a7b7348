// The metadata blocks of the prepare and execute responses: per result its list entries and the items of
// its columns, per parameter its number and items. Items carry no tag: the client knows the sequence, so
// the order below is the wire contract.

#include <array>
#include <limits>
#include <string>

#include "Lumo/IColumn.h"
#include "Lumo/IColumns.h"
#include "Lumo/IParameterManager.h"
#include "Lumo/IParameterMetadata.h"
#include "Lumo/IResult.h"
#include "Lumo/IResults.h"
#include "Protocol/BufferDescriptorWriter.h"
#include "Protocol/PrimitiveCodec.h"
#include "Server/Dispatch/DiagnosticsManager.h"
#include "Server/Dispatch/LumoBkpActionDispatcher.h"
#include "Server/Dispatch/ServerException.h"
#include "Server/Dispatch/ServerMessages.h"
#include "Support/DiagState.h"
#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "Support/SupportMessages.h"
#include "TypedDataWrapper/SqlTypeClassifier.h"
#include "TypedDataWrapper/SqlTypeMetadata.h"

namespace Tavrin::Server {

using Protocol::BufferDescriptorWriter;
using Protocol::PrimitiveCodec;
using Support::tavrin_wstring;

namespace {

// Turns results, columns and parameters into an untagged byte sequence that a client reads back by
// position. ResultsMetadataToBuffer walks the results and, through ResultMetadataToBuffer and
// ColumnsMetadataToBuffer, writes their columns to the block, while the facts about each result go
// to the parallel lists of a ResultsMetadata. ParameterMetadataToBuffer writes the parameters,
// numbered from 1. Both paths end in a MetadataToBuffer overload that writes one item, called in
// the order of a table of item ids. An item left out, added or written in another width shifts
// what follows it in the block.
constexpr const char* kClass = "LumoBkpActionDispatcher";

// Column item ids in wire order; 11 (the unnamed flag) is never written.
constexpr std::array<std::uint32_t, 17> kColumnItemOrder{0, 1, 2,  17, 3,  4,  5,  6, 7,
                                                         8, 9, 10, 12, 13, 14, 15, 16};
// Also the expected length of the table above: ids 0 to 17 are 18 values, and without 11 there are
// 17.
constexpr std::uint32_t kLastColumnItem = 17;
// Parameter item ids in wire order; each version writes the ones it knows.
constexpr std::array<std::uint32_t, 9> kParameterItemOrder{0, 1, 2, 3, 6, 4, 5, 7, 8};

// The largest encoding id that fits the one-byte form of version 3.
constexpr Support::EncodingId kLastOneByteEncoding = 6;

// A signed 16-bit value as the u32 of the wire, sign-extended.
std::uint32_t SignExtended(std::int16_t value) {
    // The step through 32 signed bits copies the sign: -9 becomes 0xFFFFFFF7, where a cast to
    // unsigned 16 bits first would give 0x0000FFF7.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

}  // namespace

// Writes one column item in the width its id fixes. The string items share text, which the column
// fills just before the write. An id without a case writes nothing and posts an error but does not
// throw, so a caller's loop goes on with the next item.
void LumoBkpActionDispatcher::MetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IColumn& column,
                                               std::uint32_t item, BufferDescriptorWriter& writer,
                                               const PrimitiveCodec& codec) {
    LogEntry(kClass, "MetadataToBuffer");
    const TypedDataWrapper::SqlTypeMetadata& metadata = column.GetMetadata();
    tavrin_wstring text;
    switch (item) {
        case 0:
            column.GetName(text);
            // The empty string is still written. Without it the client would take the label, which
            // comes next, for the name.
            if (column.IsUnnamed()) {
                text = tavrin_wstring(u"");
            }
            codec.WriteString(writer, text);
            break;
        case 1:
            column.GetLabel(text);
            codec.WriteString(writer, text);
            break;
        case 2:
            // Type 0 ends the whole description with an exception, not with a posted error. The
            // column's name and label are in the block by then, as ids 0 and 1 come first.
            if (metadata.GetSqlType() == 0) {
                throw Support::SupportException(
                    Support::SupportError(Support::SupportErrorId::SQLTypeNotSupported),
                    {TypedDataWrapper::SqlTypeClassifier::GetInstance().GetTypeName(0),
                     tavrin_wstring(u"0")});
            }
            // The low 16 bits of the signed code go out, so -9 is sent as 65527 (0xFFF7); the
            // parameter overload sends the same code in 32 bits.
            codec.WriteUInt16(writer, static_cast<std::uint16_t>(metadata.GetSqlType()));
            break;
        case 3:
            codec.WriteUInt32(writer, column.GetColumnSize());
            break;
        case 4:
            codec.WriteUInt32(writer, metadata.GetLengthOrIntervalPrecision());
            break;
        case 5:
            codec.WriteUInt16(writer, static_cast<std::uint16_t>(metadata.GetPrecision()));
            break;
        case 6:
            codec.WriteUInt16(writer, static_cast<std::uint16_t>(metadata.GetScale()));
            break;
        case 7:
            // One byte goes out, the low one: 2 stays 2, while 256 would arrive as 0. Nullable and
            // searchable below are cut the same way.
            codec.WriteUInt8(writer, static_cast<std::uint8_t>(column.GetUpdatable() & 0xFF));
            break;
        case 8:
            codec.WriteBool(writer, column.IsAutoIncrement());
            break;
        case 9:
            codec.WriteBool(writer, column.IsCaseSensitive());
            break;
        case 10:
            codec.WriteUInt8(writer, static_cast<std::uint8_t>(column.GetNullable() & 0xFF));
            break;
        case 11:
            codec.WriteBool(writer, column.IsUnnamed());
            break;
        case 12:
            codec.WriteUInt8(writer, static_cast<std::uint8_t>(column.GetSearchable() & 0xFF));
            break;
        case 13:
            column.GetTableName(text);
            codec.WriteString(writer, text);
            break;
        case 14:
            column.GetSchemaName(text);
            codec.WriteString(writer, text);
            break;
        case 15:
            column.GetCatalogName(text);
            codec.WriteString(writer, text);
            break;
        case 16:
            WriteColumnEncodingU16(column, writer, codec);
            break;
        case 17:
            // Last in the switch but fourth on the wire, between the SQL type and the column size.
            codec.WriteBool(writer, metadata.IsUnsigned());
            break;
        default:
            diagnostics.PostError(ServerException(kRequestMapKeyNotRecognized));
            break;
    }
}

// Writes item 16 in two bytes, which leaves room for ids that WriteColumnEncodingU8 refuses: 7 is
// written as 7 here.
void LumoBkpActionDispatcher::WriteColumnEncodingU16(Lumo::IColumn& column, BufferDescriptorWriter& writer,
                                                     const PrimitiveCodec& codec) const {
    codec.WriteUInt16(writer, static_cast<std::uint16_t>(column.GetMetadata().GetEncoding()));
}

// Tests the id before it writes, so a refused encoding leaves the writer where it was. Both ends
// of the range are included: 0 and 6 go out as one byte, -1 and 7 throw.
void LumoBkpActionDispatcher::WriteColumnEncodingU8(Lumo::IColumn& column, BufferDescriptorWriter& writer,
                                                    const PrimitiveCodec& codec) const {
    const Support::EncodingId encoding = column.GetMetadata().GetEncoding();
    if (encoding < 0 || encoding > kLastOneByteEncoding) {
        throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentSupport,
                                      tavrin_wstring(Support::kEncodingNotRecog), -1, -1);
    }
    codec.WriteUInt8(writer, static_cast<std::uint8_t>(encoding));
}

// Writes one parameter item. A null parameter or an id without a case writes nothing, and unlike
// the column overload this one posts no error. Id 8 of the order table ends in the default, so a
// parameter comes to eight items in the block.
void LumoBkpActionDispatcher::MetadataToBuffer(DiagnosticsManager& /*diagnostics*/,
                                               Lumo::IParameterMetadata* parameter, std::uint32_t item,
                                               BufferDescriptorWriter& writer, const PrimitiveCodec& codec) {
    LogEntry(kClass, "MetadataToBuffer");
    if (parameter == nullptr) {
        return;
    }
    switch (item) {
        case 0: {
            const tavrin_wstring name = parameter->IsUnnamed() ? tavrin_wstring(u"") : parameter->GetName();
            codec.WriteString(writer, name);
            break;
        }
        case 1:
            codec.WriteUInt32(writer, SignExtended(parameter->GetSqlType()));
            break;
        case 2:
            codec.WriteUInt32(writer, parameter->GetLength());
            break;
        case 3:
            // Precision and scale take 32 bits here but 16 for a column: a value of -1 is
            // 0xFFFFFFFF in this overload and 0xFFFF in the other.
            codec.WriteUInt32(writer, SignExtended(parameter->GetPrecision()));
            break;
        case 4:
            // Any value but 0 becomes true, so 1 and 2 look alike to the client; a column sends
            // the low byte of the value itself.
            codec.WriteBool(writer, parameter->GetNullable() != 0);
            break;
        case 5:
            codec.WriteUInt32(writer, parameter->GetInputOutputType());
            break;
        case 6:
            // Follows id 3 on the wire, so the scale comes right behind the precision and ahead of
            // ids 4 and 5.
            codec.WriteUInt32(writer, SignExtended(parameter->GetScale()));
            break;
        case 7:
            codec.WriteUInt16(writer, static_cast<std::uint16_t>(parameter->GetEncoding()));
            break;
        default:
            break;
    }
}

void LumoBkpActionDispatcher::ColumnMetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IColumn& column,
                                                     BufferDescriptorWriter& writer,
                                                     const PrimitiveCodec& codec) {
    LogEntry(kClass, "ColumnMetadataToBuffer");
    // Guards the length of the table only. Two swapped ids, or one listed twice in place of
    // another, would still compile and change what the client reads.
    static_assert(kColumnItemOrder.size() == kLastColumnItem, "every column item but 11 is written once");
    for (const std::uint32_t item : kColumnItemOrder) {
        MetadataToBuffer(diagnostics, column, item, writer, codec);
    }
}

// Adds one entry to column_counts on each call, 0 for a result without columns. The block has no
// separators, so these entries tell where one result's columns end and the next one's begin.
void LumoBkpActionDispatcher::ColumnsMetadataToBuffer(DiagnosticsManager& diagnostics,
                                                      Lumo::IColumns* columns,
                                                      Protocol::UInt32List& column_counts,
                                                      BufferDescriptorWriter& writer,
                                                      const PrimitiveCodec& codec) {
    LogEntry(kClass, "ColumnsMetadataToBuffer");
    if (columns == nullptr) {
        column_counts.push_back(0);
        return;
    }
    const std::uint16_t count = columns->GetColumnCount();
    column_counts.push_back(count);
    // The index cannot wrap: with 65535 columns the last one handled is 65534, and the step to
    // 65535 ends the loop.
    for (std::uint16_t index = 0; index < count; ++index) {
        ColumnMetadataToBuffer(diagnostics, columns->GetColumn(index), writer, codec);
    }
}

// Appends one entry to each of the four lists, so entries at the same index describe the same
// result. It leaves result_count alone: ResultsMetadataToBuffer sets that, and the catalog
// prepare, which calls this method directly, states a count of 1 itself.
void LumoBkpActionDispatcher::ResultMetadataToBuffer(DiagnosticsManager& diagnostics, Lumo::IResult& result,
                                                     ResultsMetadata& described,
                                                     BufferDescriptorWriter& writer,
                                                     const PrimitiveCodec& codec) {
    LogEntry(kClass, "ResultMetadataToBuffer");
    described.result_types.push_back(static_cast<std::uint8_t>(result.GetResultType()));
    described.has_row_counts.push_back(result.HasRowCount());
    described.row_counts.push_back(result.GetRowCount());
    ColumnsMetadataToBuffer(diagnostics, result.GetSelectColumns(), described.column_counts, writer, codec);
}

ResultsMetadata LumoBkpActionDispatcher::ResultsMetadataToBuffer(DiagnosticsManager& diagnostics,
                                                                 Lumo::IResults& results,
                                                                 BufferDescriptorWriter& writer,
                                                                 const PrimitiveCodec& codec) {
    LogEntry(kClass, "ResultsMetadataToBuffer");
    ResultsMetadata described;
    // Read before the walk, because it bounds the loop and is also the number the response states.
    described.result_count = results.GetResultCount();
    // Results without a current one (none at all) describe nothing. The lists hold as many entries as the
    // count says, which stops at what 16 bits carry.
    std::uint32_t listed = 0;
    // With a count of 3 the body runs for three results; the step after the third still calls
    // MoveToNextResult, and then listed is 3 and the loop ends. A failed move ends it earlier
    // through the null pointer.
    for (Lumo::IResult* result = results.GetCurrentResult();
         result != nullptr && listed < described.result_count;
         result = results.MoveToNextResult() ? results.GetCurrentResult() : nullptr, ++listed) {
        ResultMetadataToBuffer(diagnostics, *result, described, writer, codec);
    }
    // The walk has moved the current result on, and the same object serves the steps and requests
    // that follow.
    results.Reset();
    return described;
}

// Numbers start again at 1 for each entry of parameter_counts, always from the same manager.
// Counts of {2} give number 1, its items, number 2, its items. A count of 0 or a null manager
// writes nothing.
void LumoBkpActionDispatcher::ParameterMetadataToBuffer(DiagnosticsManager& diagnostics,
                                                        Lumo::IParameterManager* parameters,
                                                        const Protocol::UInt32List& parameter_counts,
                                                        BufferDescriptorWriter& writer,
                                                        const PrimitiveCodec& codec) {
    LogEntry(kClass, "ParameterMetadataToBuffer");
    if (parameters == nullptr) {
        return;
    }
    for (const std::uint32_t count : parameter_counts) {
        // Parameters are numbered in 16 bits; a larger count cannot name them.
        if (count > std::numeric_limits<std::uint16_t>::max()) {
            // Thrown before any parameter of this count is written; those of earlier counts are in
            // the block already.
            throw ServerException(kIllegalArgument);
        }
        // The counter needs more than 16 bits: at a count of 65535 a 16-bit one would wrap to 0
        // and the loop would not end. After the check above, the cast below loses nothing.
        for (std::uint32_t number = 1; number <= count; ++number) {
            codec.WriteUInt32(writer, number);
            ParameterSourceMetadataToBuffer(
                diagnostics, &parameters->GetParameter(static_cast<std::uint16_t>(number)), writer, codec);
        }
    }
}

// Writes the items behind the number its caller has just written. That caller passes the address
// of a reference, so the null case of MetadataToBuffer does not arise on this path.
void LumoBkpActionDispatcher::ParameterSourceMetadataToBuffer(DiagnosticsManager& diagnostics,
                                                              Lumo::IParameterMetadata* parameter,
                                                              BufferDescriptorWriter& writer,
                                                              const PrimitiveCodec& codec) {
    LogEntry(kClass, "ParameterSourceMetadataToBuffer");
    for (const std::uint32_t item : kParameterItemOrder) {
        MetadataToBuffer(diagnostics, parameter, item, writer, codec);
    }
}

}  // namespace Tavrin::Server
