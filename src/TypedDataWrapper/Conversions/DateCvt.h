#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/ISqlToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"

// Conversions of a date: to text (yyyy-mm-dd) and to a timestamp at midnight. A C date is
// checked first (DatetimeFieldOverflow when invalid); so is an SQL date on its way to text. A
// direction that no table selects throws InvalidOperationException.
namespace Tavrin::TypedDataWrapper {

/// A date to text; a target that cannot take the text and its terminator gets
/// NumericValOutOfRange without direction and nothing written.
template <bool kWide>
class DateToTextCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// One byte per character.
using DateToCharCvt = DateToTextCvt<false>;
/// One code unit of the target's encoding per character.
using DateToWCharCvt = DateToTextCvt<true>;

extern template class DateToTextCvt<false>;
extern template class DateToTextCvt<true>;

/// A date to an SQL timestamp (C to SQL, SQL to SQL); SQL to C is not selected.
class DateToTimestampCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// An SQL date to the C timestamp structure (SQL to C only).
class DateToCTimestampCvt final : public ICToSqlConverter,
                                  public ISqlToCConverter,
                                  public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

}  // namespace Tavrin::TypedDataWrapper
