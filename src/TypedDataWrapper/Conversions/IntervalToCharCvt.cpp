/*
 * Writes an interval as its literal text. Each ToText overload first lets PassNullSource deal with
 * a null, then calls the ReadSource overload for the holder, which yields either a value with its
 * seconds precision or a refusal. A refusal is returned before anything is formatted; otherwise
 * the text from FormatIntervalText goes to PlaceText. Digits lost on the way, in the source's
 * fraction or in a short C target, are reported only after the text has been placed.
 */
#include "TypedDataWrapper/Conversions/IntervalToCharCvt.h"

#include <optional>

#include "TypedDataWrapper/Conversions/ConversionText.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/FixedSizeFields.h"
#include "TypedDataWrapper/Conversions/IntervalText.h"
#include "TypedDataWrapper/Conversions/IntervalValue.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

// The source's value with its precisions; the status when it cannot be written.
struct SourceInterval {
    IntervalValue value;
    int precision = 0;
    OwnedPtr<ConversionStatus> refused;
    // Set only when reading a C source; it does not stop the conversion, and ToText turns it into
    // a status after writing.
    bool fraction_cut = false;
};

// The fraction is checked against nine digits, not against precision, because the two ReadSource
// overloads treat surplus digits differently. Field ranges are tested before the digit count, so a
// value that fails both reports the field overflow. A DAY of 100 with leading precision 2 has
// three digits and is refused.
SourceInterval Checked(IntervalValue value, int leading_precision, int precision) {
    SourceInterval source{value, precision, nullptr, false};
    if (!AreIntervalFieldsValid(value, 9)) {
        source.refused = ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
    } else if (DigitCount(value.Leading()) > leading_precision) {
        source.refused = ConversionStatus::MakeInvalidLeadingPrecision();
    }
    return source;
}

SourceInterval ReadSource(const SqlData& source) {
    const std::optional<IntervalKind> kind = IntervalKindOf(source);
    if (!kind) {
        return {{}, 0, ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable), false};
    }
    const int precision = SecondsPrecision(source);
    SourceInterval checked = Checked(ReadSqlInterval(source, *kind), LeadingPrecision(source), precision);
    // An SQL value keeps its fraction in units of its precision: more digits make it invalid.
    if (checked.refused == nullptr && !AreIntervalFieldsValid(checked.value, precision)) {
        checked.refused = ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
    }
    return checked;
}

SourceInterval ReadSource(const SqlCData& source) {
    const std::optional<IntervalKind> kind = IntervalKindOf(source);
    if (!kind) {
        return {{}, 0, ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable), false};
    }
    const std::optional<IntervalValue> value = ReadCInterval(source, *kind);
    if (!value) {
        return {{}, 0, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable), false};
    }
    const int precision = SecondsPrecision(source);
    SourceInterval checked = Checked(*value, LeadingPrecision(source), precision);
    // A C fraction with more digits than its precision keeps its first digits.
    std::uint32_t& fraction = checked.value.fraction;
    // At precision 3 a fraction of 123456 has six digits, so the divisor is 1000: 123 stays and
    // the remainder 456 marks a cut. With 123000 the result is the same but nothing counts as
    // lost. Zero is skipped because DigitCount gives it one digit, which would exceed precision 0.
    const int digits = DigitCount(fraction);
    if (HasSeconds(*kind) && fraction != 0 && digits > precision) {
        const std::uint64_t divisor = GetPowerOfTen64(digits - precision);
        checked.fraction_cut = fraction % divisor != 0;
        fraction = static_cast<std::uint32_t>(fraction / divisor);
    }
    return checked;
}

template <class Source>
OwnedPtr<ConversionStatus> ToText(const Source& source, SqlData& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    SourceInterval interval = ReadSource(source);
    if (interval.refused != nullptr) {
        return std::move(interval.refused);
    }
    // The placement result is dropped because an SQL target grows to the text; only a cut in the
    // source is left to report.
    static_cast<void>(PlaceText(FormatIntervalText(interval.value, interval.precision), target));
    return interval.fraction_cut ? SignedFractionalTrunc(interval.value.negative) : nullptr;
}

// Being a non-template, this overload is chosen for SQL to C. It need not look at fraction_cut,
// which an SQL source leaves false.
OwnedPtr<ConversionStatus> ToText(const SqlData& source, SqlCData& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    SourceInterval interval = ReadSource(source);
    if (interval.refused != nullptr) {
        return std::move(interval.refused);
    }
    switch (PlaceText(FormatIntervalText(interval.value, interval.precision), target)) {
        case Placed::kWhole:
            return nullptr;
        case Placed::kLostDigits:
            return SignedFractionalTrunc(interval.value.negative);
        case Placed::kNoRoom:
            break;
    }
    return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
}

}  // namespace

// The body does not read kWide; the parameter only makes two distinct converter classes.
template <bool kWide>
template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> IntervalToTextCvt<kWide>::Run(const Source& source, Target& target) {
    return ToText(source, target);
}

TAVRIN_INSTANTIATE_THREE_WAY(IntervalToTextCvt<false>)
TAVRIN_INSTANTIATE_THREE_WAY(IntervalToTextCvt<true>)

}  // namespace Tavrin::TypedDataWrapper
