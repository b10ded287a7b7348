#include "TypedDataWrapper/Conversions/IntervalToNumCvt.h"

#include <optional>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/ExactNumericRules.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/FixedValue.h"
#include "TypedDataWrapper/Conversions/IntervalValue.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"
#include "TypedDataWrapper/TDWExactNumericType.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// The integer kinds: width in bytes and signedness.
struct IntegerKind {
    std::uint32_t size;
    bool is_signed;
};

std::optional<IntegerKind> IntegerKindOf(TDWType type) {
    switch (type) {
        case kTdwSqlSTinyInt:
        case kTdwCSTinyInt:
            return IntegerKind{1, true};
        case kTdwSqlUTinyInt:
        case kTdwCUTinyInt:
        case kTdwCTinyInt:
            return IntegerKind{1, false};
        case kTdwSqlSSmallInt:
        case kTdwCSShort:
        case kTdwCShort:
            return IntegerKind{2, true};
        case kTdwSqlUSmallInt:
        case kTdwCUShort:
            return IntegerKind{2, false};
        case kTdwSqlSInteger:
        case kTdwCSLong:
        case kTdwCLong:
            return IntegerKind{4, true};
        case kTdwSqlUInteger:
        case kTdwCULong:
            return IntegerKind{4, false};
        case kTdwSqlSBigInt:
        case kTdwCSBigInt:
            return IntegerKind{8, true};
        case kTdwSqlUBigInt:
        case kTdwCUBigInt:
            return IntegerKind{8, false};
        default:
            return std::nullopt;
    }
}

bool IsExactTarget(TDWType type) {
    return type == kTdwSqlNumeric || type == kTdwSqlDecimal || type == kTdwCNumeric;
}

// The byte size a target of the type takes, for the data length of a refusal.
std::uint32_t TargetSize(TDWType type) {
    if (const auto kind = IntegerKindOf(type)) {
        return kind->size;
    }
    return type == kTdwCNumeric ? sizeof(Platform::OdbcNumeric) : sizeof(TDWExactNumericType);
}

// Stores the low size bytes of bits as an integer of that width.
template <class Target>
OwnedPtr<ConversionStatus> StoreInteger(Target& target, std::uint64_t bits, std::uint32_t size) {
    switch (size) {
        case 1:
            return StoreFixed(target, static_cast<std::uint8_t>(bits));
        case 2:
            return StoreFixed(target, static_cast<std::uint16_t>(bits));
        case 4:
            return StoreFixed(target, static_cast<std::uint32_t>(bits));
        default:
            return StoreFixed(target, bits);
    }
}

// The whole units and the fraction of a one-field interval, the fraction in nanoseconds; nothing
// when the fraction is wider than its precision allows.
struct Units {
    std::uint32_t whole = 0;
    std::uint32_t nanoseconds = 0;
    bool negative = false;
};

std::optional<Units> UnitsOf(const IntervalValue& value, int precision) {
    Units units;
    units.whole = value.Leading();
    if (HasSeconds(value.kind)) {
        if (value.fraction >= GetPowerOfTen64(precision)) {
            return std::nullopt;
        }
        units.nanoseconds = static_cast<std::uint32_t>(value.fraction * GetPowerOfTen64(9 - precision));
    }
    units.negative = value.negative && (units.whole != 0 || units.nanoseconds != 0);
    return units;
}

template <class Target>
OwnedPtr<ConversionStatus> ToInteger(const Units& units, IntegerKind kind, Target& target) {
    const std::uint64_t limit =
        kind.size == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * kind.size)) - 1;
    const std::uint64_t magnitude = units.whole;
    if (units.negative) {
        // -2^(w-1) is the smallest signed value; an unsigned kind takes no negative value.
        if (!kind.is_signed || magnitude > limit / 2 + 1) {
            SetValueLength(target, kind.size);
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum);
        }
    } else if (magnitude > (kind.is_signed ? limit / 2 : limit)) {
        SetValueLength(target, kind.size);
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum);
    }
    // Two's complement of the signed value, cut to the width.
    const std::uint64_t bits = units.negative ? 0 - magnitude : magnitude;
    if (OwnedPtr<ConversionStatus> refused = StoreInteger(target, bits, kind.size)) {
        return refused;
    }
    return units.nanoseconds != 0 ? SignedFractionalTrunc(units.negative) : nullptr;
}

// The scale and precision of an exact target.
template <class Holder>
ExactShape ShapeOf(const Holder& target) {
    return {target.GetMetadata().GetPrecision(), target.GetMetadata().GetScale()};
}

// The units as an exact value: the whole units and nine fraction digits.
TDWExactNumericType ExactOf(const Units& units) {
    // A leading field is at most 2^32 - 1, so whole and fraction fit 64 bits together.
    TDWExactNumericType value(std::uint64_t{units.whole} * 1'000'000'000 + units.nanoseconds);
    value.SetExponent(-9);
    if (units.negative) {
        value.Negate();
    }
    return value;
}

template <class Target>
OwnedPtr<ConversionStatus> ToExact(const Units& units, Target& target) {
    const ExactShape shape = ShapeOf(target);
    // Scales beyond the 128-bit structure, or below zero, have no exact form here.
    if (shape.scale < 0 || shape.scale > 38 || shape.precision < 1 || shape.precision > 38) {
        SetValueLength(target, TargetSize(TypeIdOf(target)));
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    if (DigitCount(units.whole) > shape.precision - shape.scale) {
        SetValueLength(target, TargetSize(TypeIdOf(target)));
        return units.negative ? ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum)
                              : ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum);
    }
    // The whole digits fit, so the store can only cut fraction digits, or refuse a small C buffer.
    return StoreExactNumeric(ExactOf(units), target);
}

template <class Source, class Target>
OwnedPtr<ConversionStatus> IntervalToNumber(const Source& source, Target& target) {
    const TDWType target_type = TypeIdOf(target);
    const std::optional<IntervalKind> kind = IntervalKindOf(source);
    if (!kind || (!IntegerKindOf(target_type) && !IsExactTarget(target_type))) {
        SetValueLength(target, TargetSize(target_type));
        return ConversionStatus::MakeInvalidMultiFieldIntervalConversion();
    }
    if (LeadingField(*kind) != TrailingField(*kind)) {
        SetValueLength(target, TargetSize(target_type));
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        return ConversionStatus::MakeInvalidMultiFieldIntervalConversion();
    }
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const std::optional<IntervalValue> value = ReadInterval(source, *kind);
    if (!value) {
        SetValueLength(target, TargetSize(target_type));
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    const std::optional<Units> units = UnitsOf(*value, SecondsPrecision(source));
    if (!units) {
        SetValueLength(target, TargetSize(target_type));
        return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
    }
    if (const auto integer = IntegerKindOf(target_type)) {
        return ToInteger(*units, *integer, target);
    }
    return ToExact(*units, target);
}

}  // namespace

template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> IntervalToNumCvt::Run(const Source& source, Target& target) {
    return IntervalToNumber(source, target);
}

TAVRIN_INSTANTIATE_THREE_WAY(IntervalToNumCvt)

}  // namespace Tavrin::TypedDataWrapper
