#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"
#include "TypedDataWrapper/OwnedPtr.h"
#include "TypedDataWrapper/TDWExactNumericType.h"

namespace Tavrin::TypedDataWrapper {

class SqlCData;
class SqlData;

// The rules that every conversion into or out of an exact numeric shares: fitting a value to a
// precision and scale, the ODBC numeric structure, and the decimal text form. Every NUMERIC and
// DECIMAL value, and every SQL_C_NUMERIC structure, goes through them, so a value either arrives
// exactly (cut only where a status says so) or not at all.

/// The digits of an exact numeric type: at most precision digits, scale of them after the point.
struct ExactShape {
    std::int32_t precision = 38;
    std::int32_t scale = 0;
};

/// value at exactly shape.scale digits after the point, into result. Surplus fraction digits are
/// cut toward zero (FractionalTrunc: 0 for a negative value, 1 otherwise) and a scale below the
/// target's is extended with zeros. When the rescaled value has more digits than shape.precision,
/// or cannot be held, the result is NumericValOutOfRange (0 positive, 1 negative) in place of any
/// truncation, and result is not meaningful. A value in error gives NumericValOutOfRange 2.
OwnedPtr<ConversionStatus> FitExactNumericToSqlType(const TDWExactNumericType& value, ExactShape shape,
                                                    TDWExactNumericType& result);

/// The value of an ODBC numeric structure read with the given scale: the caller's descriptor scale,
/// never the structure's own scale byte, which ODBC defines for output only. A sign byte of 0 is
/// negative, any other positive. False for a scale beyond what a value can carry.
[[nodiscard]] bool ExactNumericFromNumericStruct(const Platform::OdbcNumeric& numeric, std::int32_t scale,
                                                 TDWExactNumericType& value);

/// Writes value into the structure at the shape (precision and scale bytes from it, sign, 16-byte
/// little-endian magnitude) with the statuses of FitExactNumericToSqlType; a magnitude beyond 128 bits is
/// NumericValOutOfRange too. After an out-of-range status the magnitude is zero.
OwnedPtr<ConversionStatus> WriteExactNumericToCNumeric(const TDWExactNumericType& value, ExactShape shape,
                                                       Platform::OdbcNumeric& numeric);

/// The value of an exact numeric holder: the inline value of an SQL NUMERIC or DECIMAL, or the
/// structure of an SQL_C_NUMERIC buffer read at its descriptor's scale. False when the holder has
/// no such value (too small a buffer, a value in error).
[[nodiscard]] bool ReadExactNumeric(const SqlData& source, TDWExactNumericType& value);
[[nodiscard]] bool ReadExactNumeric(const SqlCData& source, TDWExactNumericType& value);

/// Sets the data length of an exact numeric target: 38 for an SQL value, 19 for the structure.
void SetExactValueLength(SqlData& target);
void SetExactValueLength(SqlCData& target);

/// The opening of a conversion out of an exact value into a fixed-size target: a null source
/// passes, the target's data length is set to width, and the source's value is read. False when
/// the conversion is over, with status holding what it returns (NumericValOutOfRange 2 for a
/// source without a value).
template <class Source, class Target>
[[nodiscard]] bool OpenExactSource(const Source& source, Target& target, std::uint32_t width,
                                   TDWExactNumericType& value, OwnedPtr<ConversionStatus>& status);

/// Fits value to the target's precision and scale and stores it: an SQL NUMERIC or DECIMAL value
/// (data length 38) or an SQL_C_NUMERIC structure (data length 19). The status is FitExactNumericToSqlType's;
/// a C buffer too small for the structure gives NumericValOutOfRange 2 and is not written.
OwnedPtr<ConversionStatus> StoreExactNumeric(const TDWExactNumericType& value, SqlData& target);
OwnedPtr<ConversionStatus> StoreExactNumeric(const TDWExactNumericType& value, SqlCData& target);

/// The decimal text of an exact numeric value: "-" for a negative value, the integer digits
/// (none before the point of a value below 1), "." and the fraction digits that the scale gives
/// (trailing zeros kept), no exponent; a negative exponent's zeros written out; zero at any scale
/// is "0".
struct ExactText {
    /// Characters of the whole text, without a terminator.
    std::size_t full_length = 0;
    /// Characters written, without the terminator that follows them.
    std::size_t written = 0;
    OwnedPtr<ConversionStatus> status;
};

/// Writes the text and a terminator into room bytes. When the whole text does not fit, fraction
/// digits are cut from the right (StrRightTrunc; a point left without digits goes too); when not
/// even the sign, the integer digits and the terminator fit, nothing is written and the status is
/// NumericValOutOfRange 2.
ExactText WriteExactNumericText(const TDWExactNumericType& value, char* out, std::size_t room);

/// Reads decimal text as an exact numeric: blanks (and zero bytes at the end) trimmed, an optional
/// sign, digits with one point, an optional exponent. "INFINITY", "-INFINITY" (case-blind prefixes
/// of at least 3 and 4 characters) and "NaN" are NumericValOutOfRange 0, 1 and 2; other text that is
/// not a number, blank text included, is InvalidCharValForCast.
OwnedPtr<ConversionStatus> ReadExactNumericText(const char* text, std::size_t length,
                                                TDWExactNumericType& value);

template <class Source, class Target>
bool OpenExactSource(const Source& source, Target& target, std::uint32_t width, TDWExactNumericType& value,
                     OwnedPtr<ConversionStatus>& status) {
    if (PassNullSource(source, target)) {
        return false;
    }
    SetValueLength(target, width);
    if (!ReadExactNumeric(source, value)) {
        status = ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        return false;
    }
    return true;
}

/// A dropped fraction as the direction reports it: FractionalTrunc (a warning; 0 for a negative
/// value, 1 otherwise), or, C-to-SQL, StrRightTruncErr, ODBC's "string data, right truncated"
/// for digits of an application's value that the column cannot keep.
OwnedPtr<ConversionStatus> DroppedFraction(ConverterDirection direction, bool negative);
/// The same applied to a status: FractionalTrunc becomes StrRightTruncErr C-to-SQL; any other
/// status passes unchanged.
OwnedPtr<ConversionStatus> ForDirection(ConverterDirection direction, OwnedPtr<ConversionStatus> status);

/// The nearest double or float to an exact value (correctly rounded, subnormals kept, a value
/// below the smallest subnormal half-way giving a zero of its sign); false, for a value whose
/// nearest is beyond the largest finite one.
[[nodiscard]] bool ExactToDouble(const TDWExactNumericType& value, double& result);
[[nodiscard]] bool ExactToFloat(const TDWExactNumericType& value, float& result);

/// The exact value of a finite double or float with the fewest significant digits that read back
/// to the same binary value (at most 17 or 9): 0.1 is 0.1, not 0.1000000000000000055511151231257827.
TDWExactNumericType ExactFromDouble(double value);
TDWExactNumericType ExactFromFloat(float value);

}  // namespace Tavrin::TypedDataWrapper
