#pragma once

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/ICToSqlConverter.h"
#include "TypedDataWrapper/ISqlToCConverter.h"
#include "TypedDataWrapper/ISqlToSqlConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"

// Conversions of a timestamp: to text, to a date, to a time and to a timestamp. What a target
// cannot hold is refused from C (DatetimeFieldOverflow, text cut with StrRightTruncErr) and cut
// otherwise (FractionalTrunc, text StrRightTrunc). A direction that no table selects throws
// InvalidOperationException.
namespace Tavrin::TypedDataWrapper {

/// A timestamp to text: at least the date and hh:mm:ss must fit with the terminator, else
/// NumericValOutOfRange without direction; fraction digits are cut to the room.
template <bool kWide>
class TimestampToTextCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// One byte per character.
using TimestampToCharCvt = TimestampToTextCvt<false>;
/// One code unit of the target's encoding per character.
using TimestampToWCharCvt = TimestampToTextCvt<true>;

extern template class TimestampToTextCvt<false>;
extern template class TimestampToTextCvt<true>;

/// To an SQL date (C to SQL, SQL to SQL).
class TimestampToDateCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// To an SQL time (C to SQL, SQL to SQL).
class TimestampToTimeCvt final : public ICToSqlConverter, public ISqlToCConverter, public ISqlToSqlConverter {
public:
    // ICToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlCData& source, SqlData& target) const override;
    // ISqlToCConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlCData& target) const override;
    // ISqlToSqlConverter
    [[nodiscard]] OwnedPtr<ConversionStatus> Convert(const SqlData& source, SqlData& target) const override;
};

/// To an SQL timestamp (C to SQL, SQL to SQL).
class TimestampToTimestampCvt final : public ICToSqlConverter,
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

/// An SQL timestamp to the C date structure (SQL to C only).
class TimestampToCDateCvt final : public ICToSqlConverter,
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

/// An SQL timestamp to the C time structure (SQL to C only).
class TimestampToCTimeCvt final : public ICToSqlConverter,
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

/// An SQL timestamp to the C timestamp structure (SQL to C only).
class TimestampToCTimestampCvt final : public ICToSqlConverter,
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
