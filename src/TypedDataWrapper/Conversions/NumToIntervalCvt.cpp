#include "TypedDataWrapper/Conversions/NumToIntervalCvt.h"

#include <cmath>
#include <optional>
#include <string>
#include <type_traits>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/DecimalParts.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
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

template <class Int, class Holder>
DecimalParts ReadInteger(const Holder& source) {
    return IntegerParts(LoadFixedSize<Int>(source));
}

template <class Float, class Holder>
std::optional<DecimalParts> ReadFloat(const Holder& source) {
    const std::optional<std::string> text = ShortestDecimalText(LoadFixedSize<Float>(source));
    return text ? ReadDecimalParts(*text) : std::nullopt;
}

std::optional<DecimalParts> ReadExact(const SqlData& source) {
    const std::byte* bytes = source.GetBuffer();
    if (bytes == nullptr) {
        return std::nullopt;
    }
    const auto& value = *reinterpret_cast<const TDWExactNumericType*>(bytes);
    if (!value.IsValid()) {
        return std::nullopt;
    }
    return ReadDecimalParts(value.ToString(true));
}

std::optional<DecimalParts> ReadExact(const SqlCData& source) {
    const auto value = LoadFixedSize<Platform::OdbcNumeric>(source);
    return ReadDecimalParts(NumericStructText(value, value.scale));
}

// The number a source holds, read by its type id; nothing when it is no number (NaN, infinity,
// an invalid exact numeric) or no number type at all.
template <class Holder>
std::optional<DecimalParts> ReadNumber(const Holder& source, TDWType type) {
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
        case kTdwSqlNumeric:
        case kTdwSqlDecimal:
        case kTdwCNumeric:
            return ReadExact(source);
        default:
            return std::nullopt;
    }
}

// An infinity keeps its sign for the status; NaN has none.
template <class Holder>
RangeDirection DirectionOfNoNumber(const Holder& source, TDWType type) {
    double value = 0;
    if (type == kTdwSqlReal || type == kTdwCFloat) {
        value = LoadFixedSize<float>(source);
    } else if (type == kTdwSqlFloat || type == kTdwSqlDouble || type == kTdwCDouble) {
        value = LoadFixedSize<double>(source);
    }
    if (std::isinf(value)) {
        return value < 0 ? RangeDirection::kBelowMinimum : RangeDirection::kAboveMaximum;
    }
    return RangeDirection::kNotApplicable;
}

template <class Source, class Target>
OwnedPtr<ConversionStatus> NumberToInterval(const Source& source, Target& target) {
    const std::optional<IntervalKind> kind = IntervalKindOf(target);
    constexpr bool kIntoC = std::is_same_v<Target, SqlCData>;
    if (kind) {
        target.SetDataLength(kIntoC ? sizeof(Platform::OdbcInterval) : SqlIntervalSize(*kind));
    }
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    if (!kind || LeadingField(*kind) != TrailingField(*kind)) {
        // A number has no place in an interval of several fields.
        return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
    }
    const std::optional<DecimalParts> number = ReadNumber(source, TypeIdOf(source));
    if (!number) {
        return ConversionStatus::MakeIntervalFieldOverflow(DirectionOfNoNumber(source, TypeIdOf(source)));
    }
    const bool negative = number->negative && !number->IsZero();
    if (number->whole_overflow || number->whole > kMaxIntervalLeadingField ||
        DigitCount(number->whole) > LeadingPrecision(target)) {
        return SignedIntervalFieldOverflow(negative);
    }
    IntervalValue value;
    value.kind = *kind;
    value.negative = negative;
    value[LeadingField(*kind)] = static_cast<std::uint32_t>(number->whole);
    bool cut = number->beyond_nine_digits;
    if (HasSeconds(*kind)) {
        const std::uint64_t divisor = PowerOfTen(9 - SecondsPrecision(target));
        value.fraction = static_cast<std::uint32_t>(number->nanoseconds / divisor);
        cut = cut || number->nanoseconds % divisor != 0;
    } else {
        cut = cut || number->nanoseconds != 0;
    }
    if (OwnedPtr<ConversionStatus> refused = StoreInterval(target, value)) {
        return refused;
    }
    return cut ? SignedFractionalTrunc(negative) : nullptr;
}

}  // namespace

namespace NumToIntervalDetail {

OwnedPtr<ConversionStatus> Directions::Convert(const SqlCData& source, SqlData& target) const {
    return NumberToInterval(source, target);
}
OwnedPtr<ConversionStatus> Directions::Convert(const SqlData& source, SqlCData& target) const {
    return NumberToInterval(source, target);
}
OwnedPtr<ConversionStatus> Directions::Convert(const SqlData& source, SqlData& target) const {
    return NumberToInterval(source, target);
}

}  // namespace NumToIntervalDetail
}  // namespace Tavrin::TypedDataWrapper
