#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/ISqlToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"

// Conversions of a time: to text (hh:mm:ss and the fraction to the source's precision), to a
// time, to a timestamp on Today(). A C time is checked first (DatetimeFieldOverflow when
// invalid). Fraction digits that a value target cannot keep are cut with FractionalTrunc; text
// that loses them gets StrRightTrunc. A direction that no table selects throws
// InvalidOperationException.
namespace Tavrin::TypedDataWrapper {

/// A time to text: at least hh:mm:ss must fit with its terminator, else NumericValOutOfRange
/// without direction; fraction digits are cut to the room.
template <bool kWide>
class TimeToTextCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// One byte per character.
using TimeToCharCvt = TimeToTextCvt<false>;
/// One code unit of the target's encoding per character.
using TimeToWCharCvt = TimeToTextCvt<true>;

extern template class TimeToTextCvt<false>;
extern template class TimeToTextCvt<true>;

/// A time to an SQL time (C to SQL, SQL to SQL).
class TimeToTimeCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// An SQL time to the C time structure, which has no fraction (SQL to C only).
class TimeToCTimeCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// A time to an SQL timestamp on Today() (C to SQL, SQL to SQL).
class TimeToTimestampCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// An SQL time to the C timestamp structure on Today() (SQL to C only).
class TimeToCTimestampCvt final : public ICToSqlConverter,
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
