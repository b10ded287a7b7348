#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/ISqlToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"

// Numbers into one-field intervals: the number counts the target's unit (90 into MINUTE is 90
// minutes, 1.5 into SECOND one and a half seconds). Sources, SQL or C, by their type id: bits,
// the integer kinds, exact numerics (SQL values and the ODBC numeric structure) and the two
// floating-point kinds, whose decimal digits are read (2.3 is 2 s and 300000000 ns, exactly).
// Targets: YEAR, MONTH, DAY, HOUR, MINUTE and SECOND, SQL values or C structures, written whole.
// The data length is set first, also for a null source. A whole part with more digits than the
// leading precision, above 999999999, or not finite is IntervalFieldOverflow (direction by sign,
// none for NaN) and nothing is written; fraction digits the target cannot keep are cut with
// FractionalTrunc (direction by sign). A number of zero is never negative.
namespace Tavrin::TypedDataWrapper {

namespace NumToIntervalDetail {
/// The three directions of the number-to-interval families; the families differ only in their
/// sources and targets, which the type ids name.
class Directions : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};
}  // namespace NumToIntervalDetail

/// Bits, integers and exact numerics into YEAR, MONTH, DAY, HOUR or MINUTE.
class NumToSingleFieldIntervalCvt final : public NumToIntervalDetail::Directions {};
/// Bits, integers and exact numerics into SECOND.
class NumToSecondIntervalCvt final : public NumToIntervalDetail::Directions {};
/// REAL, FLOAT and DOUBLE into any one-field interval.
class ApproxToIntervalCvt final : public NumToIntervalDetail::Directions {};

}  // namespace Tavrin::TypedDataWrapper
