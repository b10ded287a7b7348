/*
 * Turns a type description into a value object of a matching C++ type. A request goes first to the
 * overridable hook; when that declines, a switch on the description's type id picks inline storage
 * or, for text and bytes, an attached or owned buffer. Each built-in kind is handed the caller's
 * description by reference, so the description has to be in place, with its type id and buffer
 * flag set, before the call.
 */
#include "TypedDataWrapper/SqlDataFactory.h"

#include <cstdint>
#include <utility>

#include "Support/ErrorException.h"
#include "Support/SupportError.h"
#include "TypedDataWrapper/DecimalText.h"
#include "TypedDataWrapper/SqlFixedLengthType.h"
#include "TypedDataWrapper/SqlVarLengthAttachedType.h"
#include "TypedDataWrapper/SqlVarLengthOwnedType.h"
#include "TypedDataWrapper/TDWDate.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWGuid.h"
#include "TypedDataWrapper/TDWInterval.h"
#include "TypedDataWrapper/TDWTime.h"
#include "TypedDataWrapper/TDWTimestamp.h"
#include "TypedDataWrapper/TypedInstance.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// The length comes from sizeof(T), for example 2 for std::int16_t, and not from the declared
// length in the metadata. The value keeps a bare pointer to the metadata, so a temporary must not
// be passed.
template <class T>
std::unique_ptr<SqlData> Fixed(const SqlTypeMetadata& metadata) {
    return std::make_unique<SqlFixedLengthType<T>>(metadata);
}

// Where a platform aligns 64-bit types to 4 bytes, this makes a different class from Fixed<T>, so
// a cast to the concrete value type must name the aligned form.
template <class T>
std::unique_ptr<SqlData> Aligned(const SqlTypeMetadata& metadata) {
    return std::make_unique<SqlAlignedFixedLengthType<T>>(metadata);
}

// The attached-buffer flag is read on this path alone: set on an integer's metadata it changes
// nothing, and the value still lives inline.
std::unique_ptr<SqlData> VarLength(const SqlTypeMetadata& metadata) {
    if (metadata.IsAttachedBuffer()) {
        return std::make_unique<SqlVarLengthAttachedType>(metadata);
    }
    return std::make_unique<SqlVarLengthOwnedType>(metadata);
}

}  // namespace

std::unique_ptr<SqlData> SqlDataFactory::CreateCustomSqlData(const SqlTypeMetadata& /*metadata*/) const {
    return nullptr;
}

std::unique_ptr<SqlData> SqlDataFactory::CreateNewSqlData(const SqlTypeMetadata& metadata) const {
    // Asked before the switch, so a subclass can replace a built-in kind and can also serve ids
    // that the default case would refuse.
    if (auto custom = CreateCustomSqlData(metadata)) {
        return custom;
    }
    const TDWType type = metadata.GetTDWType();
    switch (type) {
        case kTdwSqlChar:
        case kTdwSqlVarChar:
        case kTdwSqlLongVarChar:
        case kTdwSqlWChar:
        case kTdwSqlWVarChar:
        case kTdwSqlWLongVarChar:
        case kTdwSqlBinary:
        case kTdwSqlVarBinary:
        case kTdwSqlLongVarBinary:
            return VarLength(metadata);
        // A bit takes a whole byte, the same C++ type as an unsigned tiny integer, so the metadata
        // is what tells the two apart.
        case kTdwSqlBit:
        case kTdwSqlUTinyInt:
            return Fixed<std::uint8_t>(metadata);
        case kTdwSqlSTinyInt:
            return Fixed<std::int8_t>(metadata);
        case kTdwSqlSSmallInt:
            return Fixed<std::int16_t>(metadata);
        case kTdwSqlUSmallInt:
            return Fixed<std::uint16_t>(metadata);
        case kTdwSqlSInteger:
            return Fixed<std::int32_t>(metadata);
        case kTdwSqlUInteger:
            return Fixed<std::uint32_t>(metadata);
        case kTdwSqlReal:
            return Fixed<float>(metadata);
        case kTdwSqlSBigInt:
            return Aligned<std::int64_t>(metadata);
        case kTdwSqlUBigInt:
            return Aligned<std::uint64_t>(metadata);
        // FLOAT is an 8-byte double here, as in ODBC; REAL is the 4-byte type.
        case kTdwSqlFloat:
        case kTdwSqlDouble:
            return Aligned<double>(metadata);
        case kTdwSqlNumeric:
        case kTdwSqlDecimal:
            return Fixed<TDWExactNumericType>(metadata);
        case kTdwSqlTypeDate:
            return Fixed<TDWDate>(metadata);
        case kTdwSqlTypeTime:
            return Fixed<TDWTime>(metadata);
        case kTdwSqlTypeTimestamp:
            return Fixed<TDWTimestamp>(metadata);
        case kTdwSqlIntervalDay:
        case kTdwSqlIntervalHour:
        case kTdwSqlIntervalMinute:
        case kTdwSqlIntervalMonth:
        case kTdwSqlIntervalYear:
            return Fixed<TDWSingleFieldInterval>(metadata);
        case kTdwSqlIntervalYearToMonth:
            return Fixed<TDWYearMonthInterval>(metadata);
        case kTdwSqlIntervalDayToHour:
            return Fixed<TDWDayHourInterval>(metadata);
        case kTdwSqlIntervalHourToMinute:
            return Fixed<TDWHourMinuteInterval>(metadata);
        case kTdwSqlIntervalSecond:
            return Fixed<TDWSecondInterval>(metadata);
        case kTdwSqlIntervalDayToMinute:
            return Fixed<TDWDayMinuteInterval>(metadata);
        case kTdwSqlIntervalMinuteToSecond:
            return Fixed<TDWMinuteSecondInterval>(metadata);
        case kTdwSqlIntervalHourToSecond:
            return Fixed<TDWHourSecondInterval>(metadata);
        case kTdwSqlIntervalDayToSecond:
            return Fixed<TDWDaySecondInterval>(metadata);
        case kTdwSqlGuid:
            return Fixed<TDWGuid>(metadata);
        default:
            throw Support::SupportException(
                Support::SupportError(Support::SupportErrorId::SQLTDWTypeNotSupported), {DecimalText(type)});
    }
}

const SqlDataFactory& SqlDataFactory::GetInstance() {
    return InstalledOrDefault<SqlDataFactory>(Support::TypedObjectKind::DataFactory);
}

// A reference taken from GetInstance earlier dangles once the old factory is deleted, so fetch it
// anew after this call.
void SqlDataFactory::SetInstance(std::unique_ptr<SqlDataFactory> factory) {
    InstallTypedObject(Support::TypedObjectKind::DataFactory, std::move(factory));
}

}  // namespace Tavrin::TypedDataWrapper
