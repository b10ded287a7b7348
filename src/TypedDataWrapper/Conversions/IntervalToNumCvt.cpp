#include "TypedDataWrapper/Conversions/IntervalToNumCvt.h"

#include <cstring>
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

void SetTargetLength(SqlData& target, std::uint32_t size) { target.SetDataLength(size); }
void SetTargetLength(SqlCData& target, std::uint32_t size) {
    target.SetDataLength(static_cast<std::int32_t>(size));
}

template <class Holder>
OwnedPtr<ConversionStatus> WriteBytes(Holder& target, const void* bytes, std::uint32_t size) {
    SetTargetLength(target, size);
    std::byte* out = nullptr;
    if constexpr (std::is_same_v<Holder, SqlCData>) {
        out = target.GetValue();
        if (out == nullptr || target.GetCapacity() < size) {
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        }
    } else {
        out = target.GetBuffer();
    }
    if (out != nullptr) {
        std::memcpy(out, bytes, size);
    }
    return nullptr;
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
        if (value.fraction >= PowerOfTen(precision)) {
            return std::nullopt;
        }
        units.nanoseconds = static_cast<std::uint32_t>(value.fraction * PowerOfTen(9 - precision));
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
            SetTargetLength(target, kind.size);
            return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum);
        }
    } else if (magnitude > (kind.is_signed ? limit / 2 : limit)) {
        SetTargetLength(target, kind.size);
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum);
    }
    // Two's complement of the signed value, little-endian like the machine's integers.
    const std::uint64_t bits = units.negative ? 0 - magnitude : magnitude;
    std::uint8_t bytes[8];
    std::memcpy(bytes, &bits, sizeof(bits));
    if (OwnedPtr<ConversionStatus> refused = WriteBytes(target, bytes, kind.size)) {
        return refused;
    }
    return units.nanoseconds != 0 ? SignedFractionalTrunc(units.negative) : nullptr;
}

// The scale and precision of an exact target.
struct ExactShape {
    int precision = 0;
    int scale = 0;
};
ExactShape ShapeOf(const SqlData& target) {
    return {target.GetMetadata().GetPrecision(), target.GetMetadata().GetScale()};
}
ExactShape ShapeOf(const SqlCData& target) {
    return {target.GetMetadata().GetPrecision(), target.GetMetadata().GetScale()};
}

// The value in units of 10^-scale, as a 128-bit magnitude; the fraction cut to the scale.
struct Scaled {
    unsigned __int128 mantissa = 0;
    bool cut = false;
};

Scaled ScaleUnits(const Units& units, int scale) {
    Scaled scaled;
    scaled.mantissa = units.whole;
    // The fraction's digits are moved in one by one, as long as the scale asks for them.
    std::uint64_t fraction = units.nanoseconds;
    for (int i = 0; i < scale; ++i) {
        scaled.mantissa *= 10;
        if (i < 9) {
            fraction = fraction % 1'000'000'000 * 10;
            scaled.mantissa += fraction / 1'000'000'000;
        }
    }
    scaled.cut = scale < 9 && units.nanoseconds % PowerOfTen(9 - scale) != 0;
    return scaled;
}

OwnedPtr<ConversionStatus> StoreExact(const Units& units, const Scaled& scaled, const ExactShape& shape,
                                      SqlData& target) {
    std::string text = DecimalDigits(scaled.mantissa);
    if (shape.scale > 0) {
        const auto places = static_cast<std::size_t>(shape.scale);
        if (text.size() <= places) {
            text.insert(text.begin(), places - text.size() + 1, '0');
        }
        text.insert(text.end() - static_cast<std::ptrdiff_t>(places), '.');
    }
    if (units.negative) {
        text.insert(text.begin(), '-');
    }
    const TDWExactNumericType value = TDWExactNumericType::FromText(text.data(), text.size());
    target.SetDataLength(sizeof(TDWExactNumericType));
    if (std::byte* out = target.GetBuffer(); out != nullptr) {
        *reinterpret_cast<TDWExactNumericType*>(out) = value;
    }
    return nullptr;
}

OwnedPtr<ConversionStatus> StoreExact(const Units& units, const Scaled& scaled, const ExactShape& shape,
                                      SqlCData& target) {
    Platform::OdbcNumeric numeric;
    std::memset(&numeric, 0, sizeof(numeric));
    numeric.precision = static_cast<std::uint8_t>(shape.precision);
    numeric.scale = static_cast<std::int8_t>(shape.scale);
    numeric.sign = units.negative ? 0 : 1;
    unsigned __int128 mantissa = scaled.mantissa;
    for (std::uint8_t& byte : numeric.val) {
        byte = static_cast<std::uint8_t>(mantissa & 0xFF);
        mantissa >>= 8;
    }
    return WriteBytes(target, &numeric, sizeof(numeric));
}

template <class Target>
OwnedPtr<ConversionStatus> ToExact(const Units& units, Target& target) {
    const ExactShape shape = ShapeOf(target);
    // Scales beyond the 128-bit structure, or below zero, have no exact form here.
    if (shape.scale < 0 || shape.scale > 38 || shape.precision < 1 || shape.precision > 38) {
        SetTargetLength(target, TargetSize(TypeIdOf(target)));
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    if (DigitCount(units.whole) > shape.precision - shape.scale) {
        SetTargetLength(target, TargetSize(TypeIdOf(target)));
        return units.negative ? ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum)
                              : ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum);
    }
    const Scaled scaled = ScaleUnits(units, shape.scale);
    if (OwnedPtr<ConversionStatus> refused = StoreExact(units, scaled, shape, target)) {
        return refused;
    }
    return scaled.cut ? SignedFractionalTrunc(units.negative) : nullptr;
}

template <class Source, class Target>
OwnedPtr<ConversionStatus> IntervalToNumber(const Source& source, Target& target) {
    const TDWType target_type = TypeIdOf(target);
    const std::optional<IntervalKind> kind = IntervalKindOf(source);
    if (!kind || (!IntegerKindOf(target_type) && !IsExactTarget(target_type))) {
        SetTargetLength(target, TargetSize(target_type));
        return ConversionStatus::MakeInvalidMultiFieldIntervalConversion();
    }
    if (LeadingField(*kind) != TrailingField(*kind)) {
        SetTargetLength(target, TargetSize(target_type));
        if (PassNullSource(source, target)) {
            return nullptr;
        }
        return ConversionStatus::MakeInvalidMultiFieldIntervalConversion();
    }
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    const std::optional<Units> units = UnitsOf(ReadInterval(source, *kind), SecondsPrecision(source));
    if (!units) {
        SetTargetLength(target, TargetSize(target_type));
        return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
    }
    if (const auto integer = IntegerKindOf(target_type)) {
        return ToInteger(*units, *integer, target);
    }
    return ToExact(*units, target);
}

}  // namespace

OwnedPtr<ConversionStatus> IntervalToNumCvt::Convert(const SqlCData& source, SqlData& target) const {
    return IntervalToNumber(source, target);
}
OwnedPtr<ConversionStatus> IntervalToNumCvt::Convert(const SqlData& source, SqlCData& target) const {
    return IntervalToNumber(source, target);
}
OwnedPtr<ConversionStatus> IntervalToNumCvt::Convert(const SqlData& source, SqlData& target) const {
    return IntervalToNumber(source, target);
}

}  // namespace Tavrin::TypedDataWrapper
