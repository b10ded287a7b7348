#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/ISqlToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"

namespace Tavrin::TypedDataWrapper {

/// Any of the thirteen interval kinds (taken from the source's type) to its literal as text, with
/// the source's leading and seconds precisions. Never throws for a value: fields out of their
/// ranges are IntervalFieldOverflow without direction, a leading field with more digits than the
/// leading precision InvalidLeadingPrecision. A C text target that cannot take the text keeps as
/// many fraction digits as fit (FractionalTrunc when a non-zero one is lost) and refuses anything
/// shorter with NumericValOutOfRange without direction; SQL targets grow to the text. A C interval
/// whose fraction has more digits than its precision keeps the first ones, with FractionalTrunc
/// when a non-zero one is dropped.
template <bool kWide>
class IntervalToTextCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// One byte per character.
using IntervalToCharCvt = IntervalToTextCvt<false>;
/// One code unit of the target's encoding per character.
using IntervalToWCharCvt = IntervalToTextCvt<true>;

extern template class IntervalToTextCvt<false>;
extern template class IntervalToTextCvt<true>;

}  // namespace Tavrin::TypedDataWrapper
