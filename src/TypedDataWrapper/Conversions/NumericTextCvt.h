#pragma once

#include <cstdint>

#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// The decimal text of an exact value into a character target, in its encoding. A C target takes
/// what fits (fraction digits cut with StrRightTrunc, NumericValOutOfRange 2 when not even the
/// integer part and terminator fit) and reports the whole text's length; an SQL target is made
/// long enough for the whole text.
OwnedPtr<ConversionStatus> PutExactNumericText(const TDWExactNumericType& value, SqlCData& target);
OwnedPtr<ConversionStatus> PutExactNumericText(const TDWExactNumericType& value, SqlData& target);

/// Reads a character holder's text as an exact value (ReadExactNumericText, which also counts its
/// digits when asked); text that cannot be read as ASCII at all is InvalidCharValForCast.
template <class Source>
OwnedPtr<ConversionStatus> ReadExactNumericFrom(const Source& source, TDWExactNumericType& value,
                                                std::int32_t* digit_count = nullptr);

/// NUMERIC or DECIMAL (or an SQL_C_NUMERIC structure, C-to-SQL) into character text, SQL or C,
/// narrow or wide: the encoding of the target decides how the characters are written.
class NumericToCharCvt final : public ThreeWayConverter<NumericToCharCvt> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        TDWExactNumericType value;
        if (!ReadExactNumeric(source, value)) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        return PutExactNumericText(value, target);
    }
};

/// Character text (SQL or C, any encoding) into NUMERIC or DECIMAL, or SQL-to-C into an
/// SQL_C_NUMERIC structure, fitted to the target's precision and scale for the digits of the text.
/// The data length is set first (38 or 19). Not a number: InvalidCharValForCast; INFINITY,
/// -INFINITY, NaN: NumericValOutOfRange 0, 1, 2; too many digits: NumericValOutOfRange by sign;
/// dropped fraction digits: FractionalTrunc. C-to-SQL the text is what a driver delivered for a
/// column, and the value is kept as a direct read gets it (StoreDeliveredExactNumeric): the
/// column's described precision refuses nothing, only a value of more than 38 digits is out of range.
class CharToNumericCvt final : public ThreeWayConverter<CharToNumericCvt> {
public:
    template <ConverterDirection kDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        SetExactValueLength(target);
        TDWExactNumericType value;
        std::int32_t digits = 0;
        if (OwnedPtr<ConversionStatus> status = ReadExactNumericFrom(source, value, &digits); status != nullptr) {
            return status;
        }
        if constexpr (kDirection == ConverterDirection::kCToSql) {
            return StoreDeliveredExactNumeric(value, digits, target);
        } else {
            return StoreExactNumeric(value, target, digits);
        }
    }
};

}  // namespace Tavrin::TypedDataWrapper
