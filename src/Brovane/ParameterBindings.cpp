#include "Brovane/ParameterBindings.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string>

#include "Brovane/BvnMessages.h"
#include "Brovane/ConversionStatusPolicy.h"
#include "Brovane/ODBCStmtContext.h"
#include "Brovane/PushedParamData.h"
#include "Brovane/SqlTypeGroups.h"
#include "Brovane/SqlTypeMaps.h"
#include "Brovane/TextTranscoding.h"
#include "Brovane/WideParameterText.h"
#include "Lumo/IParameterSet.h"
#include "Lumo/IParameterSetIter.h"
#include "Lumo/IParameterSource.h"
#include "Support/DiagState.h"
#include "Support/ErrorBoundary.h"
#include "Support/ErrorException.h"
#include "Support/ILogger.h"
#include "Support/NumberConverter.h"
#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlConverterFactory.h"
#include "TypedDataWrapper/SqlDataFactory.h"
#include "TypedDataWrapper/SqlTypeMetadataFactory.h"

namespace Tavrin::Brovane {
namespace {

using Support::ErrorException;
using Support::tavrin_wstring;

constexpr const char* kNamespace = "Tavrin::Brovane";
constexpr const char* kClass = "BvnQueryExecutor";

static_assert(sizeof(SQL_INTERVAL_STRUCT) == ParameterBindings::kIntervalStructSize);
// A data-at-execution element of an array holds its parameter's number.
constexpr std::size_t kParameterNumberSize = sizeof(std::uint16_t);

[[noreturn]] void ThrowBridgeError(const char* key, const Support::MessageParameters& parameters = {}) {
    throw ErrorException(Support::kDiagGeneralError, Support::kComponentBridge, tavrin_wstring(key),
                         parameters, -1, -1);
}

[[noreturn]] void ThrowTooLong(std::uint16_t parameter, std::uint32_t set_number, std::size_t element_size) {
    ThrowBridgeError(kBvnParamValueTooLong,
                     {Support::NumberConverter::ConvertUInt32ToWString(parameter),
                      Support::NumberConverter::ConvertUInt32ToWString(set_number),
                      Support::NumberConverter::ConvertUInt32ToWString(
                          static_cast<std::uint32_t>(std::min<std::size_t>(element_size, UINT32_MAX)))});
}

/// True when narrow text holds a NUL character, at which drivers cut it: the SQLite driver stores such
/// text whole but hands back only what precedes the NUL, whatever C type reads it.
bool HoldsNul(const std::byte* bytes, std::size_t length) {
    return bytes != nullptr && std::memchr(bytes, 0, length) != nullptr;
}

[[noreturn]] void ThrowHoldsNul(std::uint16_t parameter, std::uint32_t set_number) {
    ThrowBridgeError(kBvnParamTextHoldsNul, {Support::NumberConverter::ConvertUInt32ToWString(parameter),
                                             Support::NumberConverter::ConvertUInt32ToWString(set_number)});
}

/// Refuses a wide value's fault: the driver would store other characters than those sent.
void RequireSent(WideTextFault fault, std::uint16_t parameter, std::uint32_t set_number) {
    if (fault == WideTextFault::kHoldsNul) {
        ThrowHoldsNul(parameter, set_number);
    }
    if (fault == WideTextFault::kIllFormed) {
        ThrowBridgeError(kBvnParamTextInvalid,
                         {Support::NumberConverter::ConvertUInt32ToWString(parameter),
                          Support::NumberConverter::ConvertUInt32ToWString(set_number)});
    }
}

/// Refuses a text value of an array set that the driver would not store as sent: wide text that is not
/// well-formed or holds a NUL, narrow text holding a NUL (one set cannot be bound as binary data while the
/// others of its array are text).
void RequireArrayTextSent(SQLSMALLINT c_type, const std::byte* bytes, std::size_t length, std::uint16_t parameter,
                          std::uint32_t set_number) {
    if (c_type == SQL_C_WCHAR) {
        RequireSent(WideParameterText::Check(bytes, length), parameter, set_number);
    } else if (c_type == SQL_C_CHAR && HoldsNul(bytes, length)) {
        ThrowHoldsNul(parameter, set_number);
    }
}

/// A value announced for data at execution, checked before the driver is asked for it: some piece of it
/// (a null one too) has arrived, and wide text is well-formed across its pieces.
void RequirePushedValue(const PushedParamData& pushed, std::uint16_t parameter, std::uint32_t set_number,
                        SQLSMALLINT c_type) {
    const auto* pieces = pushed.Find(static_cast<std::uint16_t>(set_number), parameter);
    if (pieces == nullptr) {
        ThrowBridgeError(kBvnPushedParamMissing,
                         {Support::NumberConverter::ConvertUInt32ToWString(parameter),
                          Support::NumberConverter::ConvertUInt32ToWString(set_number)});
    }
    if (c_type != SQL_C_WCHAR) {
        return;
    }
    WideParameterText text;
    for (const PushedParamData::Piece& piece : *pieces) {
        if (piece.bytes && piece.length > 0) {
            text.Feed(piece.bytes.get(), static_cast<std::size_t>(piece.length));
        }
    }
    RequireSent(text.Finish(), parameter, set_number);
}

/// The C type in which a parameter's value travels. A type described with the other signedness than
/// the maps expect (a character type called signed) still gets the C type of its SQL type.
SQLSMALLINT CTypeOf(Lumo::IParameterSource& source) {
    const std::int16_t sql_type = source.GetSqlType();
    const bool is_unsigned = source.IsUnsigned();
    OdbcTypeCode c_type = GetDefaultCType(sql_type, is_unsigned);
    if (c_type == 0) {
        c_type = GetDefaultCType(sql_type, !is_unsigned);
    }
    return c_type;
}

/// The length word of a data-at-execution value whose pieces are all pushed already: drivers that take
/// several pieces only for a known length (the SQLite driver) need it, the others read it as
/// SQL_DATA_AT_EXEC.
SQLLEN DataAtExecutionLength(std::int64_t total) { return SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(total)); }

/// The room beyond which no single converted value grows.
constexpr std::size_t kLongestConvertedText = 4096;

/// The bytes of the C type when it has a fixed size (a structure or a scalar), else 0.
std::size_t FixedCSize(SQLSMALLINT c_type) { return TypedDataWrapper::SqlCData(c_type).GetMetadata().GetCSize(); }

/// A value that travels in a C type other than its own bytes: exact numerics as decimal text, and
/// every fixed-size value (bits, numbers, dates, times, timestamps, GUIDs) in its C type.
bool TravelsConverted(std::int16_t sql_type, SQLSMALLINT c_type) {
    return IsExactNumeric(sql_type) || (!IsInterval(sql_type) && FixedCSize(c_type) > 0);
}

/// The room a converted value takes in the C type.
std::size_t ConvertedSize(std::int16_t sql_type, SQLSMALLINT c_type) {
    return IsExactNumeric(sql_type) ? ParameterBindings::kExactNumericTextSize : FixedCSize(c_type);
}

/// The parameter's value moved into the C buffer at target (capacity bytes) through the SQL-to-C
/// converter of its pair of types; a status is a warning or an error as ApplyConversionStatus decides,
/// except a value that does not fit the buffer, which returns no length (and the value's full length in
/// needed where the converter reports it) for the caller to deal with. Returns the length word.
std::optional<SQLLEN> ConvertParameter(Lumo::IParameterSource& source, SQLSMALLINT c_type, std::byte* target,
                                       std::size_t capacity, std::uint32_t& needed,
                                       Support::IWarningListener* listener) {
    const TypedDataWrapper::SqlData& value = source.GetInputData();
    TypedDataWrapper::SqlCData c_data(c_type);
    c_data.SetBuffer(target);
    c_data.SetBufferLength(static_cast<std::int32_t>(capacity));
    const auto converter =
        TypedDataWrapper::SqlConverterFactory::GetInstance().CreateNewSqlToCConverter(value, c_data, listener);
    const auto status = converter->Convert(value, c_data);
    // Into text, a value whose whole digits do not fit is out of range: the buffer is too short.
    const bool into_text = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR;
    if (status && (status->GetCode() == TypedDataWrapper::ConversionStatusCode::kStrRightTrunc ||
                   status->GetCode() == TypedDataWrapper::ConversionStatusCode::kStrRightTruncErr ||
                   (into_text && status->GetCode() == TypedDataWrapper::ConversionStatusCode::kNumericValOutOfRange))) {
        needed = static_cast<std::uint32_t>(std::max(c_data.GetDataLength(), 0));
        return std::nullopt;
    }
    ApplyConversionStatus(status.get(), ConversionRoad::kParameterValue, listener);
    return c_data.GetDataLength();
}

}  // namespace

ParameterBindings::ParameterBindings(ODBCStmtContext& statement, Support::ILogger* logger)
    : statement_(statement), logger_(logger) {}

ParameterBindings::~ParameterBindings() {
    if (!bound_) {
        return;
    }
    // The statement keeps the addresses of the buffers that go with this object; a later execution with
    // fewer parameters or no arrays must find none of them.
    try {
        if (HasArrays()) {
            statement_.SetStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
            statement_.SetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
            statement_.SetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
        }
    } catch (...) {
        if (logger_ != nullptr) {
            logger_->LogError(kNamespace, kClass, "Execute", "%s",
                              "the parameter-set size could not be reset");
        }
    }
    try {
        statement_.ResetParams();
    } catch (...) {
        if (logger_ != nullptr) {
            logger_->LogError(kNamespace, kClass, "Execute", "%s",
                              "the parameter bindings could not be reset");
        }
    }
}

void ParameterBindings::LogEntry(const char* method) const {
    if (logger_ != nullptr) {
        logger_->LogFunctionEntry(kNamespace, kClass, method);
    }
}

void ParameterBindings::HandleInputParameters(Lumo::IParameterSetIter& input, const PushedParamData& pushed,
                                              Support::IWarningListener& listener) {
    LogEntry("HandleInputParameters");
    std::vector<Lumo::IParameterSource*> sources;
    input.GetParameterSet().GetParameters(sources);
    if (!input.Next() || sources.empty()) {
        return;
    }
    for (Lumo::IParameterSource* source : sources) {
        const std::uint16_t number = source->GetParameterNumber();
        const std::uint32_t direction = source->GetInputOutputType();
        const std::int16_t sql_type = source->GetSqlType();
        const SQLSMALLINT c_type = CTypeOf(*source);
        const SQLULEN column_size = source->GetColumnSize();
        const SQLSMALLINT digits = source->GetScale();
        InputBuffer& stored = single_[number];
        stored = InputBuffer{};
        if (source->HasPushedData()) {
            // The driver hands the value pointer back as the token of the request for data. Its output
            // would be written there too, so a pushed input/output value is sent as input only.
            RequirePushedValue(pushed, number, 1, c_type);
            stored.length = DataAtExecutionLength(pushed.TotalLength(1, number));
            pushed_parameters_.insert(number);
            pushed_c_types_[number] = c_type;
            bound_ = true;
            statement_.BindParameter(number, SQL_PARAM_INPUT, c_type, sql_type, column_size, digits,
                                     reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(number)),
                                     static_cast<SQLLEN>(column_size), &stored.length);
            continue;
        }
        std::uint32_t data_length = 0;
        if (source->IsDefault()) {
            stored.length = SQL_DEFAULT_PARAM;
        } else if (source->IsNull()) {
            stored.length = SQL_NULL_DATA;
        } else if (TravelsConverted(sql_type, c_type)) {
            // A single value may be longer than an array element: one that does not fit is converted
            // again into more room, up to the longest decimal text of an exact numeric.
            std::size_t capacity = ConvertedSize(sql_type, c_type);
            for (;;) {
                stored.bytes = std::make_unique<std::byte[]>(capacity);
                std::uint32_t needed = 0;
                if (const auto length =
                        ConvertParameter(*source, c_type, stored.bytes.get(), capacity, needed, &listener)) {
                    stored.length = *length;
                    break;
                }
                if (capacity >= kLongestConvertedText) {
                    ThrowBridgeError(kBvnCannotConvertSQLTypeToCType);
                }
                capacity = std::min(kLongestConvertedText, std::max<std::size_t>(needed + 2, 4 * capacity));
            }
            data_length = static_cast<std::uint32_t>(capacity);
        } else if (BindTranscodes(source->GetInputData(), c_type)) {
            // Text of another encoding than the C type's goes through the converter of the pair, into
            // room for the longest re-encoding of every character.
            const TypedDataWrapper::SqlData& value = source->GetInputData();
            std::uint32_t octets = 0;
            source->GetInputDataBuffer(octets);
            const std::size_t capacity = TranscodedRoom(value.GetMetadata(), c_type, octets);
            if (capacity > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
                ThrowBridgeError(kBvnCannotConvertSQLTypeToCType);
            }
            stored.bytes = std::make_unique<std::byte[]>(capacity);
            std::uint32_t needed = 0;
            const auto length = ConvertParameter(*source, c_type, stored.bytes.get(), capacity, needed, &listener);
            if (!length) {
                ThrowBridgeError(kBvnCannotConvertSQLTypeToCType);
            }
            stored.length = *length;
            data_length = static_cast<std::uint32_t>(*length);
        } else if (IsInterval(sql_type)) {
            std::uint32_t length = 0;
            const std::byte* bytes = source->GetInputDataBuffer(length);
            stored.bytes = std::make_unique<std::byte[]>(kIntervalStructSize);
            ConvertToCData(sql_type, source->GetLength(), source->GetPrecision(), bytes, length,
                           stored.bytes.get(), &listener);
            data_length = kIntervalStructSize;
            stored.length = data_length;
        } else {
            const std::byte* bytes = source->GetInputDataBuffer(data_length);
            stored.bytes = std::make_unique<std::byte[]>(data_length);
            if (bytes != nullptr) {
                std::memcpy(stored.bytes.get(), bytes, data_length);
            }
            stored.length = data_length;
        }
        // Input/output values too: the driver reads them as it reads input values.
        if (c_type == SQL_C_WCHAR && direction != SQL_PARAM_OUTPUT && stored.length >= 0) {
            RequireSent(WideParameterText::Check(stored.bytes.get(), static_cast<std::size_t>(stored.length)),
                        number, 1);
        }
        if (direction != SQL_PARAM_INPUT) {
            continue;  // bound with its output buffer
        }
        // A character value may be shorter than its declared size; the driver must not pad it.
        SQLULEN size = column_size;
        if (sql_type == SQL_CHAR) {
            size = std::min<SQLULEN>(column_size, data_length);
        } else if (sql_type == SQL_WCHAR) {
            size = std::min<SQLULEN>(column_size, data_length / 2);
        }
        SQLSMALLINT bound_c_type = c_type;
        SQLSMALLINT bound_sql_type = sql_type;
        // Wide text holding a NUL was refused above.
        if (c_type == SQL_C_CHAR && stored.length > 0 &&
            HoldsNul(stored.bytes.get(), static_cast<std::size_t>(stored.length))) {
            // Its bytes whole, as binary data, which drivers take as they are.
            bound_c_type = SQL_C_BINARY;
            bound_sql_type = SQL_LONGVARBINARY;
            size = static_cast<SQLULEN>(stored.length);
        }
        bound_ = true;
        statement_.BindParameter(number, SQL_PARAM_INPUT, bound_c_type, bound_sql_type, size, digits,
                                 stored.bytes.get(), static_cast<SQLLEN>(data_length), &stored.length);
    }
}

void ParameterBindings::HandleInputParameterSets(Lumo::IParameterSetIter& input,
                                                 const PushedParamData& pushed,
                                                 Support::IWarningListener& listener) {
    LogEntry("HandleInputParameterSets");
    std::vector<Lumo::IParameterSource*> sources;
    input.GetParameterSet().GetParameters(sources);
    const std::uint32_t count = input.GetParameterSetCount();

    bound_ = true;
    if (!statement_.SetStmtAttr(SQL_ATTR_PARAMSET_SIZE,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(count)), 0)) {
        ThrowBridgeError(kBvnParamArrayNotSupported);
    }
    statuses_.assign(count, kStatusNotSet);
    processed_ = 0;
    group_first_ = 0;
    group_size_ = 0;
    statement_.SetStmtAttr(SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN),
                           0);
    statement_.SetStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed_, 0);

    std::vector<Lumo::IParameterSource*> inputs;
    for (Lumo::IParameterSource* source : sources) {
        if (source->GetInputOutputType() != SQL_PARAM_INPUT) {
            continue;
        }
        inputs.push_back(source);
        const std::int16_t sql_type = source->GetSqlType();
        ParameterArray& array = arrays_[source->GetParameterNumber()];
        array.source = source;
        array.c_type = CTypeOf(*source);
        array.lengths.assign(count, SQL_NULL_DATA);
        if (TravelsConverted(sql_type, array.c_type) || IsInterval(sql_type)) {
            array.element_size =
                IsInterval(sql_type) ? kIntervalStructSize : ConvertedSize(sql_type, array.c_type);
            array.values.assign(array.element_size * count, std::byte{0});
        } else {
            // Sized by the values of each group: the declared size (65536 for every parameter of some
            // drivers, 8190 characters for PostgreSQL's text) is no limit of the data source, and times the
            // set count it would grow with the sets, not with the bytes received.
            array.sized_by_values = true;
            array.offsets.assign(count, 0);
        }
    }

    // An iterator that yields more sets than it counts must not fill past the arrays.
    std::vector<std::byte> scratch;
    for (std::uint32_t i = 0; i < count && input.Next(); ++i) {
        const std::uint32_t set_number = i + 1;
        for (Lumo::IParameterSource* source : inputs) {
            const std::uint16_t number = source->GetParameterNumber();
            const std::int16_t sql_type = source->GetSqlType();
            ParameterArray& array = arrays_[number];
            const std::size_t size = array.element_size;
            std::byte* element =
                array.sized_by_values ? nullptr : array.values.data() + static_cast<std::size_t>(i) * size;
            SQLLEN& length = array.lengths[i];
            length = SQL_NULL_DATA;
            if (source->HasPushedData()) {
                if (!array.sized_by_values) {
                    if (size < kParameterNumberSize) {
                        ThrowTooLong(number, set_number, size);
                    }
                    std::memcpy(element, &number, kParameterNumberSize);
                }
                RequirePushedValue(pushed, number, set_number, array.c_type);
                pending_[number].insert(set_number);
                one_set_groups_ = true;
                length =
                    DataAtExecutionLength(pushed.TotalLength(static_cast<std::uint16_t>(set_number), number));
            } else if (source->IsDefault()) {
                length = SQL_DEFAULT_PARAM;
            } else if (source->IsNull()) {
                length = SQL_NULL_DATA;
            } else if (!array.sized_by_values && !IsInterval(sql_type)) {
                std::uint32_t needed = 0;
                const auto converted =
                    ConvertParameter(*source, array.c_type, element, size, needed, &listener);
                if (!converted) {
                    ThrowTooLong(number, set_number, size);
                }
                length = *converted;
            } else if (!array.sized_by_values) {
                std::uint32_t data_length = 0;
                const std::byte* bytes = source->GetInputDataBuffer(data_length);
                ConvertToCData(sql_type, source->GetLength(), source->GetPrecision(), bytes, data_length,
                               element, &listener);
                length = static_cast<SQLLEN>(kIntervalStructSize);
            } else if (BindTranscodes(source->GetInputData(), array.c_type)) {
                // Text of another encoding than the C type's is re-encoded once, into room for the longest
                // re-encoding of its own characters.
                const TypedDataWrapper::SqlData& value = source->GetInputData();
                std::uint32_t octets = 0;
                source->GetInputDataBuffer(octets);
                const std::size_t room = TranscodedRoom(value.GetMetadata(), array.c_type, octets);
                if (room > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
                    ThrowBridgeError(kBvnCannotConvertSQLTypeToCType);
                }
                scratch.resize(room);
                std::uint32_t needed = 0;
                const auto converted =
                    ConvertParameter(*source, array.c_type, scratch.data(), room, needed, &listener);
                if (!converted || *converted < 0) {
                    ThrowBridgeError(kBvnCannotConvertSQLTypeToCType);
                }
                RequireArrayTextSent(array.c_type, scratch.data(), static_cast<std::size_t>(*converted), number,
                                     set_number);
                array.offsets[i] = array.received.size();
                array.received.insert(array.received.end(), scratch.begin(),
                                      scratch.begin() + static_cast<std::ptrdiff_t>(*converted));
                length = *converted;
            } else {
                std::uint32_t data_length = 0;
                const std::byte* bytes = source->GetInputDataBuffer(data_length);
                RequireArrayTextSent(array.c_type, bytes, data_length, number, set_number);
                array.offsets[i] = array.received.size();
                if (bytes != nullptr) {
                    array.received.insert(array.received.end(), bytes, bytes + data_length);
                }
                length = static_cast<SQLLEN>(data_length);
            }
        }
    }

    std::size_t value_bytes = 0;
    for (const auto& [number, array] : arrays_) {
        if (array.sized_by_values) {
            value_bytes += array.received.size() + count;
        }
    }
    allowed_bytes_ = std::max(kArrayBytesFloor, kArrayBytesPerValueByte * value_bytes);
}

std::size_t ParameterBindings::ElementRoom(SQLLEN length) {
    // A data-at-execution element holds its parameter's number.
    return length > 0 ? std::max(static_cast<std::size_t>(length), kParameterNumberSize)
                      : kParameterNumberSize;
}

bool ParameterBindings::BindNextGroup() {
    const std::size_t count = statuses_.size();
    const std::uint32_t first = group_first_ + group_size_;
    if (first >= count) {
        return false;
    }
    // The group grows while the elements of its character and binary arrays, each as long as the
    // longest value of its parameter in the group, fit the room the values allow.
    std::map<std::uint16_t, std::size_t> widths;
    std::uint32_t size = 0;
    std::size_t group_bytes = 0;
    while (first + size < count &&
           (size == 0 || (!one_set_groups_ && (boundary_ == 0 || (first + size) % boundary_ != 0)))) {
        const std::size_t set = first + size;
        std::size_t bytes = 0;
        for (const auto& [number, array] : arrays_) {
            if (array.sized_by_values) {
                bytes += std::max(widths[number], ElementRoom(array.lengths[set])) * (size + 1);
            }
        }
        if (size > 0 && bytes > allowed_bytes_) {
            break;
        }
        for (const auto& [number, array] : arrays_) {
            if (array.sized_by_values) {
                widths[number] = std::max(widths[number], ElementRoom(array.lengths[set]));
            }
        }
        group_bytes = bytes;
        ++size;
    }
    if (group_bytes > allowed_bytes_) {
        ThrowBridgeError(kBvnParamArrayTooLarge,
                         {Support::NumberConverter::ConvertUInt64ToWString(group_bytes),
                          Support::NumberConverter::ConvertUInt64ToWString(allowed_bytes_)});
    }
    group_first_ = first;
    group_size_ = size;
    processed_ = 0;
    if (!statement_.SetStmtAttr(SQL_ATTR_PARAMSET_SIZE,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(size)), 0)) {
        ThrowBridgeError(kBvnParamArrayNotSupported);
    }
    statement_.SetStmtAttr(SQL_ATTR_PARAM_STATUS_PTR, statuses_.data() + first, 0);
    for (auto& [number, array] : arrays_) {
        if (array.sized_by_values) {
            array.element_size = widths[number];
            array.values.assign(array.element_size * size, std::byte{0});
            for (std::size_t i = 0; i < size; ++i) {
                std::byte* element = array.values.data() + i * array.element_size;
                const SQLLEN length = array.lengths[first + i];
                if (length > 0) {
                    std::memcpy(element, array.received.data() + array.offsets[first + i],
                                static_cast<std::size_t>(length));
                } else if (length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
                    std::memcpy(element, &number, kParameterNumberSize);
                }
            }
            array.bound = array.values.data();
        } else {
            array.bound = array.values.data() + first * array.element_size;
        }
        array.bound_bytes = array.element_size * size;
        Lumo::IParameterSource& source = *array.source;
        statement_.BindParameter(number, SQL_PARAM_INPUT, array.c_type, source.GetSqlType(),
                                 source.GetColumnSize(), source.GetScale(), array.bound,
                                 static_cast<SQLLEN>(array.element_size), array.lengths.data() + first);
    }
    return true;
}

bool ParameterBindings::FindDataAtExecution(SQLPOINTER token, std::uint16_t& parameter,
                                            std::uint16_t& set_number) {
    if (arrays_.empty()) {
        // The value pointer of a single set is the parameter's number.
        parameter = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(token));
        set_number = 1;
        return true;
    }
    // Drivers differ in which element of the array they hand back (the PostgreSQL and SQLite drivers give
    // the first); any address inside the bound array names its parameter.
    const auto address = reinterpret_cast<std::uintptr_t>(token);
    for (const auto& [number, array] : arrays_) {
        const auto begin = reinterpret_cast<std::uintptr_t>(array.bound);
        if (array.element_size == 0 || address < begin || address - begin >= array.bound_bytes) {
            continue;
        }
        parameter = number;
        // The set being executed: the driver's count where it keeps one (the SQLite driver does not),
        // else the element it points at; sets are executed in order, so a set that wants no data gives
        // way to the next one of this parameter that does.
        std::uint32_t candidate = static_cast<std::uint32_t>((address - begin) / array.element_size + 1);
        if (processed_ >= 1 && processed_ <= group_size_) {
            candidate = static_cast<std::uint32_t>(processed_);
        }
        candidate += group_first_;
        std::set<std::uint32_t>& pending = pending_[number];
        if (!pending.empty() && !pending.contains(candidate)) {
            candidate = *pending.begin();
        }
        pending.erase(candidate);
        set_number = static_cast<std::uint16_t>(candidate);
        return true;
    }
    return false;
}

void ParameterBindings::SendPushedParamData(PushedParamData& pushed) {
    LogEntry("SendPushedParamData");
    try {
        SQLPOINTER token = nullptr;
        while (statement_.ParamData(token)) {
            std::uint16_t parameter = 0;
            std::uint16_t set_number = 0;
            if (!FindDataAtExecution(token, parameter, set_number)) {
                continue;  // nothing of ours to send
            }
            const auto array = arrays_.find(parameter);
            const auto single = pushed_c_types_.find(parameter);
            const SQLSMALLINT c_type = array != arrays_.end()       ? array->second.c_type
                                       : single != pushed_c_types_.end() ? single->second
                                                                         : SQL_C_BINARY;
            // An empty piece adds nothing to the value, and the drivers refuse one after the first
            // (PostgreSQL's with "bad cbValue", SQLite's once the announced length is complete): only a
            // value without any bytes is sent, as one empty piece.
            std::deque<PushedParamData::Piece> pieces = pushed.Take(set_number, parameter);
            bool sent = false;
            for (PushedParamData::Piece& piece : pieces) {
                if (piece.bytes && piece.length == 0) {
                    continue;
                }
                // A piece is sent in the C type that the parameter was bound with; wide text was checked
                // whole before the execution, as a piece may begin inside a character.
                if (c_type == SQL_C_CHAR && piece.bytes &&
                    HoldsNul(piece.bytes.get(), static_cast<std::size_t>(piece.length))) {
                    ThrowHoldsNul(parameter, set_number);
                }
                statement_.PutData(piece.bytes.get(),
                                   piece.bytes ? static_cast<SQLLEN>(piece.length) : SQL_NULL_DATA);
                sent = true;
            }
            if (!sent && !pieces.empty()) {
                static std::byte nothing{};
                statement_.PutData(&nothing, 0);
            }
        }
    } catch (...) {
        // A statement left waiting for data would refuse every later call. The caller gets the first
        // failure; one of the cancel is only logged.
        Support::RunReportingErrors(logger_, {kNamespace, kClass, "SendPushedParamData"},
                                    [this] { statement_.Cancel(); });
        throw;
    }
}

const ParameterBindings::InputBuffer* ParameterBindings::FindInput(std::uint16_t parameter) const {
    const auto found = single_.find(parameter);
    return found == single_.end() ? nullptr : &found->second;
}

void ParameterBindings::ConvertToCData(std::int16_t sql_type, std::uint32_t leading_precision,
                                       std::int16_t precision, const std::byte* source, std::uint32_t length,
                                       std::byte* target, Support::IWarningListener* listener) {
    const auto metadata =
        TypedDataWrapper::SqlTypeMetadataFactory::GetInstance().CreateNewSqlType(sql_type, false, false);
    metadata->SetPrecision(precision);
    const auto value = TypedDataWrapper::SqlDataFactory::GetInstance().CreateNewSqlData(*metadata);
    // The value's own bytes hold exactly one interval of its type.
    if (source == nullptr || length > value->GetLength()) {
        ThrowBridgeError(kBvnCannotConvertSQLTypeToCType);
    }
    std::memcpy(value->GetBuffer(), source, length);

    // The ODBC interval C types share the codes of their SQL types.
    TypedDataWrapper::SqlCData c_data(sql_type);
    c_data.SetBuffer(target);
    c_data.SetBufferLength(static_cast<std::int32_t>(kIntervalStructSize));
    c_data.GetMetadata().SetLength(leading_precision);
    c_data.GetMetadata().SetPrecision(precision);
    const auto converter = TypedDataWrapper::SqlConverterFactory::GetInstance().CreateNewSqlToCConverter(
        *value, c_data, listener);
    const auto status = converter->Convert(*value, c_data);
    ApplyConversionStatus(status.get(), ConversionRoad::kParameterValue, listener);
}

}  // namespace Tavrin::Brovane
