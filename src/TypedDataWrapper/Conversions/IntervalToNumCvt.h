#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/ISqlToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::TypedDataWrapper {

/// Intervals into numbers, SQL or C, by their type ids: a one-field interval (YEAR, MONTH, DAY,
/// HOUR, MINUTE or SECOND) becomes its signed count of units, into the eight integer kinds, SQL
/// NUMERIC and DECIMAL, or the ODBC numeric structure. A multi-field interval has no single
/// number: InvalidMultiFieldIntervalConversion, with the data length set. A value outside an
/// integer target, or with more whole digits than an exact target's precision minus scale, is
/// NumericValOutOfRange (direction by sign) and nothing is written, never a wrapped value;
/// fraction digits that the target cannot keep are cut with FractionalTrunc (direction by sign).
/// A negative zero is 0.
class IntervalToNumCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

}  // namespace Tavrin::TypedDataWrapper
