#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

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

/// The digit count of a source that vouches for none: only the digits of the fitted value decide.
inline constexpr std::int32_t kUncountedDigits = std::numeric_limits<std::int32_t>::max();

/// The most digits an exact numeric carries to a client: the largest precision of NUMERIC and of
/// the C numeric structure.
inline constexpr std::int32_t kMaxExactDigits = 38;

/// value at exactly shape.scale digits after the point, into result. Surplus fraction digits are
/// cut toward zero (FractionalTrunc: 0 for a negative value, 1 otherwise) and a scale below the
/// target's is extended with zeros. digit_count is what the source vouches for: an exact source's
/// declared precision, the digits of a text (ExactTextDigitCount). The result is
/// NumericValOutOfRange (0 positive, 1 negative) in place of any truncation when shape.precision is
/// below both digit_count and the digits of the rescaled value (then result holds the rescaled
/// value), or when the rescaled value cannot be held (then result is not meaningful): 12345 of
/// precision 5 fits NUMERIC(5,2) as 12345.00, 123456 of precision 6 does not fit NUMERIC(5,0). A
/// value in error gives NumericValOutOfRange 2.
OwnedPtr<ConversionStatus> FitExactNumericToSqlType(const TDWExactNumericType& value, std::int32_t digit_count,
                                                    ExactShape shape, TDWExactNumericType& result);

/// A value that a data source delivered, fitted to the shape its column was described with, so that
/// it keeps what a direct read of the source gets: as FitExactNumericToSqlType fits it when that
/// gives a value of at most kMaxExactDigits digits, else at its own scale with at most shape.scale
/// fraction digits, whatever shape.precision says (a driver describes a column without a declared
/// precision by a precision that its values may exceed). Fraction digits beyond shape.scale are cut
/// with FractionalTrunc. Only a value that needs more than kMaxExactDigits digits even so is
/// NumericValOutOfRange (0 positive, 1 negative).
OwnedPtr<ConversionStatus> FitDeliveredExactNumeric(const TDWExactNumericType& value, std::int32_t digit_count,
                                                    ExactShape shape, TDWExactNumericType& result);

/// The value of an ODBC numeric structure read with the given scale: the caller's descriptor scale,
/// never the structure's own scale byte, which ODBC defines for output only. A sign byte of 0 is
/// negative, any other positive. False for a scale beyond what a value can carry.
[[nodiscard]] bool ExactNumericFromNumericStruct(const Platform::OdbcNumeric& numeric, std::int32_t scale,
                                                 TDWExactNumericType& value);

/// Writes value into the structure at the shape (precision and scale bytes from it, sign, 16-byte
/// little-endian magnitude) with the statuses of FitExactNumericToSqlType for the source's digit
/// count; a magnitude beyond 128 bits is NumericValOutOfRange too. After an out-of-range status the
/// magnitude is zero.
OwnedPtr<ConversionStatus> WriteExactNumericToCNumeric(const TDWExactNumericType& value, std::int32_t digit_count,
                                                       ExactShape shape, Platform::OdbcNumeric& numeric);

/// The value of an exact numeric holder: the inline value of an SQL NUMERIC or DECIMAL, or the
/// structure of an SQL_C_NUMERIC buffer read at its descriptor's scale. False when the holder has
/// no such value (too small a buffer, a value in error).
[[nodiscard]] bool ReadExactNumeric(const SqlData& source, TDWExactNumericType& value);
[[nodiscard]] bool ReadExactNumeric(const SqlCData& source, TDWExactNumericType& value);

/// The digits an exact source vouches for: the declared precision of an SQL NUMERIC or DECIMAL, the
/// precision byte of an SQL_C_NUMERIC structure; kUncountedDigits when it declares none.
[[nodiscard]] std::int32_t ExactSourceDigitCount(const SqlData& source);
[[nodiscard]] std::int32_t ExactSourceDigitCount(const SqlCData& source);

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

/// Fits value, of a source with the digit count, to the target's precision and scale and stores it:
/// an SQL NUMERIC or DECIMAL value (data length 38) or an SQL_C_NUMERIC structure (data length 19).
/// The status is FitExactNumericToSqlType's; a C buffer too small for the structure gives
/// NumericValOutOfRange 2 and is not written.
OwnedPtr<ConversionStatus> StoreExactNumeric(const TDWExactNumericType& value, SqlData& target,
                                             std::int32_t digit_count = kUncountedDigits);
OwnedPtr<ConversionStatus> StoreExactNumeric(const TDWExactNumericType& value, SqlCData& target,
                                             std::int32_t digit_count = kUncountedDigits);
/// A value that a data source delivered, into an SQL NUMERIC or DECIMAL value of its column's shape
/// (data length 38), with the statuses of FitDeliveredExactNumeric.
OwnedPtr<ConversionStatus> StoreDeliveredExactNumeric(const TDWExactNumericType& value, std::int32_t digit_count,
                                                      SqlData& target);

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
/// not a number, blank text included, is InvalidCharValForCast. A digit_count, when given, is set
/// to the text's ExactTextDigitCount once the text is read.
OwnedPtr<ConversionStatus> ReadExactNumericText(const char* text, std::size_t length, TDWExactNumericType& value,
                                                std::int32_t* digit_count = nullptr);

/// The digits of a number's text, counted from its start to the first character that is not a
/// digit, "." or a sign: leading zeros count, an exponent part does not (0012.50 has 6, 1.5E3 has 2).
[[nodiscard]] std::int32_t ExactTextDigitCount(std::string_view text);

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
