/*
 * Turns a number into a one-field interval in stages: ReadNumber picks a reader by type id, the
 * reader brings the value to DecimalParts, and ToInterval checks the whole part and scales the
 * fraction for the target. Integers are split directly, while floating-point and exact values go
 * through decimal text. The SourceNumber passed between the stages keeps a buffer without room
 * apart from a value that is no number, because the two end in different statuses.
 */
#include "TypedDataWrapper/Conversions/NumToIntervalCvt.h"

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DecimalParts.h"
#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/IntervalValue.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWExactNumericType.h"
#include "TypedDataWrapper/TDWInterval.h"

namespace Tavrin::TypedDataWrapper {
namespace {

template <class Int>
DecimalParts IntegerParts(Int value) {
    DecimalParts parts;
    // For an int8_t of -128 the cast gives 2^64 - 128, and subtracting that from 0 wraps to 128.
    // Negating in the signed type instead would overflow for the smallest 64-bit value.
    if constexpr (std::is_signed_v<Int>) {
        parts.negative = value < 0;
        // The magnitude of the most negative value is formed without overflow.
        parts.whole =
            parts.negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    } else {
        parts.whole = value;
    }
    return parts;
}

// A number read from a source: nothing in number when the source holds none (NaN, infinity, an
// invalid exact numeric, a type that is no number); no_room when a C buffer is too small for it.
struct SourceNumber {
    std::optional<DecimalParts> number;
    bool no_room = false;
};

template <class Int, class Holder>
SourceNumber ReadInteger(const Holder& source) {
    Int value{};
    if (!ReadFixed(source, value)) {
        return {std::nullopt, true};
    }
    return {IntegerParts(value)};
}

// The decimal digits of an exact value.
SourceNumber DigitsOf(const TDWExactNumericType& value) { return {ReadDecimalParts(value.ToString(true))}; }

template <class Float, class Holder>
SourceNumber ReadFloat(const Holder& source) {
    Float value{};
    if (!ReadFixed(source, value)) {
        return {std::nullopt, true};
    }
    // The sign of an infinity is not kept in the result; ToInterval reads the source again through
    // DirectionOfNoNumber to find it.
    if (!std::isfinite(value)) {
        return {};
    }
    // The shortest decimal that names the binary value: 2.3, not 2.2999...
    if constexpr (std::is_same_v<Float, float>) {
        // A float needs its own call: widened to double first, 2.3f would be named by the digits
        // 2.2999999523..., and its fraction would be stored wrong and reported as cut.
        return DigitsOf(ExactFromFloat(value));
    } else {
        return DigitsOf(ExactFromDouble(value));
    }
}

SourceNumber ReadExact(const SqlData& source) {
    TDWExactNumericType value;
    return ReadExactNumeric(source, value) ? DigitsOf(value) : SourceNumber{};
}

// The structure is read at its own scale byte.
SourceNumber ReadExact(const SqlCData& source) {
    Platform::OdbcNumeric numeric{};
    if (!ReadFixed(source, numeric)) {
        return {std::nullopt, true};
    }
    TDWExactNumericType value;
    return ExactNumericFromNumericStruct(numeric, numeric.scale, value) ? DigitsOf(value) : SourceNumber{};
}

// The number a source holds, read by its type id.
template <class Holder>
SourceNumber ReadNumber(const Holder& source, TDWType type) {
    // SQL and C ids of one width and signedness share a reader. Among the C ids without a sign in
    // their name, kTdwCTinyInt is read unsigned, so a byte of 0xFF counts as 255, while kTdwCShort
    // and kTdwCLong are read signed.
    switch (type) {
        case kTdwSqlBit:
        case kTdwCBit:
        case kTdwSqlUTinyInt:
        case kTdwCUTinyInt:
        case kTdwCTinyInt:
            return ReadInteger<std::uint8_t>(source);
        case kTdwSqlSTinyInt:
        case kTdwCSTinyInt:
            return ReadInteger<std::int8_t>(source);
        case kTdwSqlSSmallInt:
        case kTdwCSShort:
        case kTdwCShort:
            return ReadInteger<std::int16_t>(source);
        case kTdwSqlUSmallInt:
        case kTdwCUShort:
            return ReadInteger<std::uint16_t>(source);
        case kTdwSqlSInteger:
        case kTdwCSLong:
        case kTdwCLong:
            return ReadInteger<std::int32_t>(source);
        case kTdwSqlUInteger:
        case kTdwCULong:
            return ReadInteger<std::uint32_t>(source);
        case kTdwSqlSBigInt:
        case kTdwCSBigInt:
            return ReadInteger<std::int64_t>(source);
        case kTdwSqlUBigInt:
        case kTdwCUBigInt:
            return ReadInteger<std::uint64_t>(source);
        case kTdwSqlReal:
        case kTdwCFloat:
            return ReadFloat<float>(source);
        case kTdwSqlFloat:
        case kTdwSqlDouble:
        case kTdwCDouble:
            return ReadFloat<double>(source);
        // The holder's class, not the id, picks the ReadExact overload: SqlData is read as an
        // exact numeric, SqlCData as the numeric structure.
        case kTdwSqlNumeric:
        case kTdwSqlDecimal:
        case kTdwCNumeric:
            return ReadExact(source);
        // An unlisted type leaves number empty and no_room false, which ToInterval reports as
        // IntervalFieldOverflow with kNotApplicable.
        default:
            return {};
    }
}

// An infinity keeps its sign for the status; NaN has none.
template <class Holder>
RangeDirection DirectionOfNoNumber(const Holder& source, TDWType type) {
    // For a source that is not floating-point the value stays 0, which is not infinite, so the
    // direction falls through to kNotApplicable.
    double value = 0;
    if (type == kTdwSqlReal || type == kTdwCFloat) {
        float single = 0;
        value = ReadFixed(source, single) ? single : 0;
    } else if (type == kTdwSqlFloat || type == kTdwSqlDouble || type == kTdwCDouble) {
        static_cast<void>(ReadFixed(source, value));
    }
    if (std::isinf(value)) {
        return value < 0 ? RangeDirection::kBelowMinimum : RangeDirection::kAboveMaximum;
    }
    return RangeDirection::kNotApplicable;
}

template <class Source, class Target>
OwnedPtr<ConversionStatus> ToInterval(const Source& source, Target& target) {
    const std::optional<IntervalKind> kind = IntervalKindOf(target);
    constexpr bool kIntoC = std::is_same_v<Target, SqlCData>;
    if (kind) {
        target.SetDataLength(kIntoC ? sizeof(Platform::OdbcInterval) : SqlIntervalSize(*kind));
    }
    // Null is handled before the kind is checked, so a null source gives no error even for a
    // target of several fields.
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    if (!kind || LeadingField(*kind) != TrailingField(*kind)) {
        // A number has no place in an interval of several fields.
        return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
    }
    const SourceNumber read = ReadNumber(source, TypeIdOf(source));
    // This test must come before the one on number, which is empty in this case too.
    if (read.no_room) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    const std::optional<DecimalParts>& number = read.number;
    if (!number) {
        return ConversionStatus::MakeIntervalFieldOverflow(DirectionOfNoNumber(source, TypeIdOf(source)));
    }
    // Worked out before the range checks, since both the overflow and the truncation status take
    // their direction from it.
    const bool negative = number->negative && !number->IsZero();
    // With a leading precision of 2, 99 passes and 100 is refused for its three digits. The upper
    // limit also guarantees that the cast to 32 bits below loses nothing.
    if (number->whole_overflow || number->whole > kMaxIntervalLeadingField ||
        DigitCount(number->whole) > LeadingPrecision(target)) {
        return SignedIntervalFieldOverflow(negative);
    }
    IntervalValue value;
    value.kind = *kind;
    value.negative = negative;
    value[LeadingField(*kind)] = static_cast<std::uint32_t>(number->whole);
    // Starts from the digits already lost past the nanoseconds; without it 1.0000000001 would look
    // exact at seconds precision 9.
    bool cut = number->beyond_nine_digits;
    if (HasSeconds(*kind)) {
        // The fraction is stored in units of the last digit kept. At precision 3 the divisor is
        // 1000000, so 1.2345 with its 234500000 ns stores 234, and the remainder of 500000 marks a
        // cut. The precision must lie between 0 and 9 for the exponent to stay in range.
        const std::uint64_t divisor = GetPowerOfTen64(9 - SecondsPrecision(target));
        value.fraction = static_cast<std::uint32_t>(number->nanoseconds / divisor);
        cut = cut || number->nanoseconds % divisor != 0;
    } else {
        // With no seconds field the fraction has nowhere to go: 1.5 into MINUTE stores 1 and
        // reports the cut.
        cut = cut || number->nanoseconds != 0;
    }
    // A refusal to store takes precedence over the truncation status, which describes a value that
    // was written.
    if (OwnedPtr<ConversionStatus> refused = StoreInterval(target, value)) {
        return refused;
    }
    return cut ? SignedFractionalTrunc(negative) : nullptr;
}

}  // namespace

namespace NumToIntervalDetail {

template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> NumberToInterval::Run(const Source& source, Target& target) {
    return ToInterval(source, target);
}

TAVRIN_INSTANTIATE_THREE_WAY(NumberToInterval)

}  // namespace NumToIntervalDetail
}  // namespace Tavrin::TypedDataWrapper
