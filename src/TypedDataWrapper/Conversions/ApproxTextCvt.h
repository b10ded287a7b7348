#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "TypedDataWrapper/Conversions/AsciiText.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/ThreeWayConverter.h"

namespace Tavrin::TypedDataWrapper {

/// The text of a floating-point value: the fewest significant digits that read back to the same
/// value (at most 17 for a double, 9 for a float), in fixed notation ("-12.5", "0.001") from 1e-4
/// up to 2147483647 and otherwise as a mantissa, 'e', a sign and three exponent digits
/// ("1.5e+020", "4.9406564584124654e-324"); "NaN", "INFINITY", "-INFINITY" for the special values.
/// whole is the number of leading characters that no cut may remove: the integer part with its
/// sign in fixed notation, everything in exponent notation and for the special words.
struct ApproxText {
    std::string text;
    std::size_t whole = 0;
};
ApproxText FormatApprox(double value);
ApproxText FormatApprox(float value);

/// Reads text as REAL or DOUBLE: blanks around it, an optional sign, digits with a point, an
/// exponent, correctly rounded (subnormals kept, a zero of the text's sign below them); the words
/// INFINITY and -INFINITY (case-blind, at least INF and -INF) and NaN give those values. A finite
/// value whose nearest float or double is infinite is NumericValOutOfRange (0, or 1 for "-");
/// other text is InvalidCharValForCast.
template <std::floating_point T>
FixedResult<T> ParseApproxText(std::string_view text);
inline FixedResult<double> ParseDoubleText(std::string_view text) { return ParseApproxText<double>(text); }
inline FixedResult<float> ParseRealText(std::string_view text) { return ParseApproxText<float>(text); }

/// REAL or DOUBLE into character text, SQL or C, in the target's encoding. A C target too small
/// for the whole text gets its leading digits, the cut made right of the point and never into
/// the integer part or an exponent form, with StrRightTrunc (ODBC's 01004 for fraction digits
/// that do not fit); one too small for the integer part gets nothing and NumericValOutOfRange 2.
/// The data length is always the whole text's; an SQL target is made long enough.
template <std::floating_point From>
class ApproxToCharCvt final : public ThreeWayConverter<ApproxToCharCvt<From>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        OwnedPtr<ConversionStatus> status;
        const std::optional<From> value = OpenFixedSource<From>(source, target, status);
        return value.has_value() ? PutApproxText(FormatApprox(*value), target) : std::move(status);
    }
};

/// The classes by source; one class writes narrow and wide targets alike.
using RealToCharCvt = ApproxToCharCvt<float>;
using RealToWCharCvt = ApproxToCharCvt<float>;
using DoubleToCharCvt = ApproxToCharCvt<double>;
using DoubleToWCharCvt = ApproxToCharCvt<double>;

OwnedPtr<ConversionStatus> PutApproxText(const ApproxText& text, SqlCData& target);
OwnedPtr<ConversionStatus> PutApproxText(const ApproxText& text, SqlData& target);

/// Character text (SQL or C, any encoding) into REAL or DOUBLE, in all three directions
/// (ParseApproxText); the data length is set first and the value written only on success.
template <std::floating_point To>
class CharToApproxCvt final : public ThreeWayConverter<CharToApproxCvt<To>> {
public:
    template <ConverterDirection, class Source, class Target>
    static OwnedPtr<ConversionStatus> Run(const Source& source, Target& target) {
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        SetValueLength(target, sizeof(To));
        const std::optional<std::string> text = ReadAsciiText(source);
        if (!text.has_value()) {
            return ConversionStatus::MakeInvalidCharValForCast();
        }
        FixedResult<To> result = ParseApproxText<To>(*text);
        if (result.value.has_value() && !WriteFixed(target, *result.value)) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
        return std::move(result.status);
    }
};

/// The classes by target; one class reads narrow and wide sources alike.
using CharToRealCvt = CharToApproxCvt<float>;
using WCharToRealCvt = CharToApproxCvt<float>;
using CharToDoubleCvt = CharToApproxCvt<double>;
using WCharToDoubleCvt = CharToApproxCvt<double>;

}  // namespace Tavrin::TypedDataWrapper
