#include "Brovane/AdaptorStrategies.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <vector>

#include "Brovane/BvnMessages.h"
#include "Brovane/ConversionStatusPolicy.h"
#include "Support/ErrorException.h"
#include "TypedDataWrapper/Conversions/CharTranscodeCvt.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/SqlVarLengthOwnedType.h"
#include "TypedDataWrapper/TDWTime.h"

namespace Tavrin::Brovane {
namespace {

using TypedDataWrapper::SqlCData;
using TypedDataWrapper::SqlData;

// 22003, numeric value out of range, and its text in the Support messages.
constexpr Support::DiagState kNumericOutOfRangeState = 32;
constexpr const char* kNumericValOutOfRange = "NumericValOutOfRange";

[[noreturn]] void ThrowCannotConvert() {
    throw Support::ErrorException(Support::kDiagGeneralError, Support::kComponentBridge,
                                  Support::tavrin_wstring(kBvnCannotConvertCTypeToSQLType), -1, -1);
}

// A value read wider into storage of a narrower width, whose signed and unsigned types are S and U: it is
// kept only where the reading the column is described with (signed or unsigned) holds it, since that
// reading is how every reader decodes the bytes; any other value is refused, never wrapped (the SQLite
// driver describes TINYINT, SMALLINT and INTEGER as signed, and a stored 255 would read back as -1).
template <typename S, typename U>
void StoreInRange(std::int64_t wide, bool is_unsigned, std::byte* target) {
    const bool held = is_unsigned
                          ? wide >= 0 && wide <= static_cast<std::int64_t>(std::numeric_limits<U>::max())
                          : wide >= static_cast<std::int64_t>(std::numeric_limits<S>::min()) &&
                                wide <= static_cast<std::int64_t>(std::numeric_limits<S>::max());
    if (!held) {
        throw Support::ErrorException(kNumericOutOfRangeState, Support::kComponentSupport,
                                      Support::tavrin_wstring(kNumericValOutOfRange), -1, -1);
    }
    const auto narrow = static_cast<U>(wide);
    std::memcpy(target, &narrow, sizeof narrow);
}

// The driver is handed a signed 32-bit length; a larger request is cut to what it can take.
std::int32_t BufferLengthFor(std::uint32_t requested_length) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(requested_length, std::numeric_limits<std::int32_t>::max()));
}

// Memory of the adaptor's own, at least the requested length; kept when it is large enough already, so
// that an address handed to the driver stays valid between preparations of equal or smaller size.
void ReserveOwned(AdaptorBuffer& buffer, std::uint32_t requested_length) {
    const std::int32_t length = BufferLengthFor(requested_length);
    const auto needed = static_cast<std::uint32_t>(length);
    if (!buffer.owned || buffer.capacity < needed) {
        // One byte at least, so that the driver always gets a real address.
        buffer.owned = std::make_unique<std::byte[]>(std::max<std::uint32_t>(needed, 1));
        buffer.capacity = needed;
    }
    buffer.data = buffer.owned.get();
    buffer.length = length;
}

void FreeOwned(AdaptorBuffer& buffer) {
    buffer.converter.reset();
    buffer.owned.reset();
    buffer.capacity = 0;
    buffer.data = nullptr;
    buffer.length = 0;
}

// The bytes of a move that the buffer really holds.
std::uint32_t Movable(const AdaptorBuffer& buffer, std::int32_t length) {
    return static_cast<std::uint32_t>(std::clamp(length, 0, std::max(buffer.length, 0)));
}

// Owned memory for a value of the C type (its own size when it has one), with c_data over it.
void PrepareCBuffer(std::uint32_t requested_length, AdaptorBuffer& buffer, SQLSMALLINT c_type,
                    std::unique_ptr<SqlCData>& c_data) {
    if (!c_data || c_data->GetMetadata().GetCType() != c_type) {
        c_data = std::make_unique<SqlCData>(c_type);
    }
    buffer.converter.reset();
    // A C structure or scalar needs its own size, whatever the caller would allow.
    const std::uint32_t c_size = c_data->GetMetadata().GetCSize();
    ReserveOwned(buffer, c_size > 0 ? c_size : requested_length);
    c_data->SetBuffer(buffer.data);
    c_data->SetOffset(0);
    c_data->SetBufferLength(buffer.length);
}

// Converts the first length bytes of the buffer into the target through the C-to-SQL converter of the
// pair; a status is a warning or an error as for every fetched value.
void ConvertInto(Support::IWarningListener* listener, SqlData& target, AdaptorBuffer& buffer,
                 std::int32_t length, SqlCData* c_data) {
    if (c_data == nullptr) {
        ThrowCannotConvert();
    }
    const auto moved = static_cast<std::int32_t>(Movable(buffer, length));
    c_data->SetNull(false);
    c_data->SetDataLength(moved);
    c_data->SetBufferLength(moved);
    // Converters read a C text source by its total length.
    c_data->SetTotalLength(static_cast<std::uint32_t>(moved));
    // Converters hold no state, and the tables choose them by the pair's types and encodings, which stay
    // while the buffer is prepared: the converter made for the first value serves the rest. A factory
    // with hooks of its own is asked for every value, as before.
    const TypedDataWrapper::ICToSqlConverter* converter = buffer.converter.get();
    TypedDataWrapper::OwnedPtr<TypedDataWrapper::ICToSqlConverter> made;
    if (converter == nullptr) {
        const auto& factory = TypedDataWrapper::SqlConverterFactory::GetInstance();
        made = factory.CreateNewCToSqlConverter(*c_data, target, listener);
        converter = made.get();
        if (typeid(factory) == typeid(TypedDataWrapper::SqlConverterFactory)) {
            buffer.converter = std::move(made);
        }
    }
    const auto status = converter->Convert(*c_data, target);
    ApplyConversionStatus(status.get(), ConversionRoad::kFetchedValue, listener);
}

}  // namespace

const ConversionStrategy& ConversionStrategy::Get() {
    static const ConversionStrategy instance;
    return instance;
}

void ConversionStrategy::PrepareBuffer(SqlData& value, std::uint32_t requested_length, AdaptorBuffer& buffer,
                                       SQLSMALLINT c_type, std::unique_ptr<SqlCData>& c_data) const {
    const auto& metadata = value.GetMetadata();
    // A value that attaches memory has no storage of its own for a converter to write.
    if (metadata.IsAttachedBuffer() && (metadata.IsCharacter() || metadata.IsWideCharacter() || metadata.IsBinary())) {
        ThrowCannotConvert();
    }
    PrepareCBuffer(requested_length, buffer, c_type, c_data);
}

void ConversionStrategy::ReleaseBuffer(AdaptorBuffer& buffer, std::unique_ptr<SqlCData>& c_data) const {
    FreeOwned(buffer);
    c_data.reset();
}

void ConversionStrategy::MoveData(Support::IWarningListener* listener, SqlData& value, AdaptorBuffer& buffer,
                                  std::int32_t length, SqlCData* c_data, SQLLEN& out_length) const {
    ConvertInto(listener, value, buffer, length, c_data);
    out_length = static_cast<SQLLEN>(value.GetLength());
}

const TranscodeStrategy& TranscodeStrategy::Get() {
    static const TranscodeStrategy instance;
    return instance;
}

void TranscodeStrategy::PrepareBuffer(SqlData& value, std::uint32_t requested_length, AdaptorBuffer& buffer,
                                      SQLSMALLINT c_type, std::unique_ptr<SqlCData>& c_data) const {
    PrepareCBuffer(requested_length, buffer, c_type, c_data);
    if (value.GetMetadata().IsAttachedBuffer()) {
        buffer.converted = std::make_unique<TypedDataWrapper::SqlVarLengthOwnedType>(value.GetMetadata());
    } else {
        buffer.converted.reset();
    }
}

void TranscodeStrategy::ReleaseBuffer(AdaptorBuffer& buffer, std::unique_ptr<SqlCData>& c_data) const {
    FreeOwned(buffer);
    buffer.converted.reset();
    c_data.reset();
}

void TranscodeStrategy::MoveData(Support::IWarningListener* listener, SqlData& value, AdaptorBuffer& buffer,
                                 std::int32_t length, SqlCData* c_data, SQLLEN& out_length) const {
    SqlData& target = buffer.converted ? *buffer.converted : value;
    ConvertInto(listener, target, buffer, length, c_data);
    // The converter leaves a terminator after the text; the value is the text alone, as a copy gives it.
    const std::uint32_t text = std::min(target.GetDataLength(), target.GetLength());
    if (buffer.converted) {
        value.AttachBuffer(target.GetBuffer(), text);
    } else {
        value.SetLength(text);
    }
    value.SetDataLength(text);
    out_length = static_cast<SQLLEN>(value.GetLength());
}

void TranscodeStrategy::MoveCutPiece(SqlData& value, AdaptorBuffer& buffer, std::int32_t length,
                                     const SqlCData* c_data, SQLLEN& out_length) const {
    if (c_data == nullptr) {
        ThrowCannotConvert();
    }
    const std::uint32_t terminator = c_data->GetMetadata().GetCType() == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 1;
    const std::uint32_t moved = Movable(buffer, length);
    const std::uint32_t data = moved >= terminator ? (moved - terminator) / terminator * terminator : 0;
    std::vector<std::byte> text;
    TypedDataWrapper::TextPieceTranscoder(c_data->GetMetadata().GetEncoding(), value.GetMetadata().GetEncoding())
        .Transcode(buffer.data, data, false, text);
    const auto size = static_cast<std::uint32_t>(text.size());
    SqlData& target = buffer.converted ? *buffer.converted : value;
    target.SetLength(size);
    if (size > 0 && target.GetBuffer() != nullptr) {
        std::memcpy(target.GetBuffer(), text.data(), size);
    }
    if (buffer.converted) {
        value.AttachBuffer(target.GetBuffer(), size);
    }
    value.SetDataLength(size);
    out_length = static_cast<SQLLEN>(size);
}

const CopyStrategy& CopyStrategy::Get() {
    static const CopyStrategy instance;
    return instance;
}

void CopyStrategy::PrepareBuffer(SqlData& /*value*/, std::uint32_t requested_length, AdaptorBuffer& buffer,
                                 SQLSMALLINT /*c_type*/, std::unique_ptr<SqlCData>& c_data) const {
    c_data.reset();
    ReserveOwned(buffer, requested_length);
}

void CopyStrategy::ReleaseBuffer(AdaptorBuffer& buffer, std::unique_ptr<SqlCData>& /*c_data*/) const {
    FreeOwned(buffer);
}

void CopyStrategy::MoveData(Support::IWarningListener* /*listener*/, SqlData& value, AdaptorBuffer& buffer,
                            std::int32_t length, SqlCData* /*c_data*/, SQLLEN& out_length) const {
    std::uint32_t moved = Movable(buffer, length);
    value.SetLength(moved);
    // A value that cannot grow (a fixed-size one handed to the wrong strategy) takes only what it holds.
    moved = std::min(moved, value.GetLength());
    if (moved > 0 && value.GetBuffer() != nullptr) {
        std::memcpy(value.GetBuffer(), buffer.data, moved);
    }
    value.SetDataLength(moved);
    out_length = static_cast<SQLLEN>(moved);
}

const AttachStrategy& AttachStrategy::Get() {
    static const AttachStrategy instance;
    return instance;
}

void AttachStrategy::PrepareBuffer(SqlData& /*value*/, std::uint32_t requested_length, AdaptorBuffer& buffer,
                                   SQLSMALLINT /*c_type*/, std::unique_ptr<SqlCData>& c_data) const {
    c_data.reset();
    ReserveOwned(buffer, requested_length);
}

void AttachStrategy::ReleaseBuffer(AdaptorBuffer& buffer, std::unique_ptr<SqlCData>& /*c_data*/) const {
    FreeOwned(buffer);
}

void AttachStrategy::MoveData(Support::IWarningListener* /*listener*/, SqlData& value, AdaptorBuffer& buffer,
                              std::int32_t length, SqlCData* /*c_data*/, SQLLEN& out_length) const {
    const std::uint32_t moved = Movable(buffer, length);
    value.AttachBuffer(buffer.data, moved);
    value.SetDataLength(moved);
    out_length = static_cast<SQLLEN>(value.GetLength());
}

const DirectAccessStrategy& DirectAccessStrategy::Get() {
    static const DirectAccessStrategy instance;
    return instance;
}

void DirectAccessStrategy::PrepareBuffer(SqlData& value, std::uint32_t /*requested_length*/,
                                         AdaptorBuffer& buffer, SQLSMALLINT /*c_type*/,
                                         std::unique_ptr<SqlCData>& c_data) const {
    c_data.reset();
    buffer.owned.reset();
    buffer.capacity = 0;
    buffer.data = value.GetBuffer();
    buffer.length = BufferLengthFor(value.GetLength());
}

void DirectAccessStrategy::ReleaseBuffer(AdaptorBuffer& buffer, std::unique_ptr<SqlCData>& /*c_data*/) const {
    buffer.data = nullptr;
    buffer.length = 0;
}

void DirectAccessStrategy::MoveData(Support::IWarningListener* /*listener*/, SqlData& value,
                                    AdaptorBuffer& /*buffer*/, std::int32_t /*length*/, SqlCData* /*c_data*/,
                                    SQLLEN& out_length) const {
    out_length = static_cast<SQLLEN>(value.GetLength());
}

const WidenedReadStrategy& WidenedReadStrategy::Get() {
    static const WidenedReadStrategy instance;
    return instance;
}

void WidenedReadStrategy::PrepareBuffer(SqlData& /*value*/, std::uint32_t /*requested_length*/,
                                        AdaptorBuffer& buffer, SQLSMALLINT c_type,
                                        std::unique_ptr<SqlCData>& c_data) const {
    c_data.reset();
    buffer.converter.reset();
    ReserveOwned(buffer, c_type == SQL_C_SBIGINT ? sizeof(std::int64_t) : sizeof(SQL_TIMESTAMP_STRUCT));
}

void WidenedReadStrategy::ReleaseBuffer(AdaptorBuffer& buffer, std::unique_ptr<SqlCData>& /*c_data*/) const {
    FreeOwned(buffer);
}

void WidenedReadStrategy::MoveData(Support::IWarningListener* /*listener*/, SqlData& value,
                                   AdaptorBuffer& buffer, std::int32_t /*length*/, SqlCData* /*c_data*/,
                                   SQLLEN& out_length) const {
    std::byte* target = value.GetBuffer();
    const std::uint32_t size = value.GetLength();
    if (target == nullptr) {
        ThrowCannotConvert();
    }
    if (value.GetMetadata().GetSqlType() == SQL_TYPE_TIME) {
        if (size < sizeof(TypedDataWrapper::TDWTime)) {
            ThrowCannotConvert();
        }
        SQL_TIMESTAMP_STRUCT timestamp{};
        std::memcpy(&timestamp, buffer.data, sizeof timestamp);
        TypedDataWrapper::TDWTime time;
        time.hour = timestamp.hour;
        time.minute = timestamp.minute;
        time.second = timestamp.second;
        time.fraction = timestamp.fraction;
        std::memcpy(target, &time, sizeof time);
    } else {
        std::int64_t wide = 0;
        std::memcpy(&wide, buffer.data, sizeof wide);
        const bool is_unsigned = value.GetMetadata().IsUnsigned();
        switch (size) {
            case 1:
                StoreInRange<std::int8_t, std::uint8_t>(wide, is_unsigned, target);
                break;
            case 2:
                StoreInRange<std::int16_t, std::uint16_t>(wide, is_unsigned, target);
                break;
            case 4:
                StoreInRange<std::int32_t, std::uint32_t>(wide, is_unsigned, target);
                break;
            default:
                ThrowCannotConvert();
        }
    }
    out_length = static_cast<SQLLEN>(size);
}

}  // namespace Tavrin::Brovane
