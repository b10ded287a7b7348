/*
 * Converts an interval to another kind by way of an exact amount instead of field by field.
 * IntervalToInterval checks that both kinds count the same thing, reads the source, turns it into
 * months or seconds with AmountOf and lays that out with FitAmount. The result is stored before
 * its flags are examined, so an overflow or truncation status comes with a written target. The
 * order of the checks after the store decides which status wins.
 */
#include "TypedDataWrapper/Conversions/IntervalToIntervalCvt.h"

#include <algorithm>
#include <optional>
#include <type_traits>

#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/IntervalValue.h"
#include "TypedDataWrapper/Conversions/StubDirection.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

constexpr const char* kFamily = "TypedDataWrapper\\Conversions\\IntervalToIntervalCvt";

// A C structure may declare more than nine fraction digits; they are cut to nine first.
bool CutWideCFraction(const SqlCData& source, IntervalValue& value) {
    const std::int16_t declared = source.GetMetadata().GetPrecision();
    // Nine digits or fewer need no cut here, as SecondsPrecision can express them itself.
    if (declared <= 9 || !HasSeconds(value.kind)) {
        return false;
    }
    // With 12 declared digits the divisor is 1000, so 123456789 becomes 123456 and the lost 789 is
    // reported. The exponent stops at 19 because 10^19 is the largest power of ten that fits 64
    // bits.
    const std::uint64_t divisor = GetPowerOfTen64(std::min(declared - 9, 19));
    const bool cut = value.fraction % divisor != 0;
    value.fraction = static_cast<std::uint32_t>(value.fraction / divisor);
    return cut;
}
bool CutWideCFraction(const SqlData& /*source*/, IntervalValue& /*value*/) { return false; }

template <class Source, class Target>
OwnedPtr<ConversionStatus> IntervalToInterval(const Source& source, Target& target, int line) {
    const std::optional<IntervalKind> from = IntervalKindOf(source);
    const std::optional<IntervalKind> to = IntervalKindOf(target);
    // This comes before the null test, so even a null source throws when the kinds belong to
    // different classes.
    if (!from || !to || IsYearMonth(*from) != IsYearMonth(*to)) {
        ThrowUnselectedDirection(kFamily, line);
    }
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    std::optional<IntervalValue> read = ReadInterval(source, *from);
    if (!read) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    IntervalValue& value = *read;
    // Has to run before AmountOf, which reads the fraction at a precision of at most nine.
    const bool wide_fraction_cut = CutWideCFraction(source, value);
    // For example, HOUR 30 counts as 108000 seconds and becomes 1 day 6 hours in a DAY TO HOUR
    // target.
    const IntervalFit fit = FitAmount(AmountOf(value, SecondsPrecision(source)), *to,
                                      LeadingPrecision(target), SecondsPrecision(target));
    if (OwnedPtr<ConversionStatus> refused = StoreInterval(target, fit.value)) {
        return refused;
    }
    if (fit.leading_overflow) {
        return SignedIntervalFieldOverflow(value.negative);
    }
    // MINUTE 90 into HOUR stores 1 and leaves 1800 seconds over, which sets this flag.
    if (fit.dropped) {
        if constexpr (std::is_same_v<Target, SqlCData>) {
            return SignedFractionalTrunc(value.negative);
        } else {
            return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
        }
    }
    if (fit.fraction_cut || wide_fraction_cut) {
        return SignedFractionalTrunc(value.negative);
    }
    return nullptr;
}

}  // namespace

template <ConverterDirection kDirection, class Source, class Target>
OwnedPtr<ConversionStatus> IntervalToIntervalCvt::Run(const Source& source, Target& target) {
    // The line tells the directions apart in the refusal of a pair of different classes.
    constexpr int kLine = kDirection == ConverterDirection::kCToSql   ? 68
                          : kDirection == ConverterDirection::kSqlToC ? 72
                                                                      : 76;
    return IntervalToInterval(source, target, kLine);
}

TAVRIN_INSTANTIATE_THREE_WAY(IntervalToIntervalCvt)

}  // namespace Tavrin::TypedDataWrapper
