/*
 * Converts character text to an interval in one template shared by the three directions. The
 * target's type gives the interval kind, the text is parsed for that kind, and the amount is
 * fitted to the target's precisions before anything is stored. Outright refusals return at once,
 * while a truncation status is held back until the store succeeds.
 */
#include "TypedDataWrapper/Conversions/CharToIntervalCvt.h"

#include <optional>
#include <string>
#include <type_traits>

#include "Platform/OdbcTypes.h"
#include "TypedDataWrapper/Conversions/ConversionText.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/Conversions/IntervalText.h"
#include "TypedDataWrapper/Conversions/IntervalValue.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {
namespace {

template <class Source, class Target>
OwnedPtr<ConversionStatus> TextToInterval(const Source& source, Target& target) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    constexpr bool kIntoC = std::is_same_v<Target, SqlCData>;
    // The kind is needed first because the size of an SQL interval depends on it. A target of no
    // interval kind returns before the data length is set.
    const std::optional<IntervalKind> kind = IntervalKindOf(target);
    if (!kind) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    target.SetDataLength(kIntoC ? sizeof(Platform::OdbcInterval) : SqlIntervalSize(*kind));
    const std::optional<std::string> text = ReadSourceText(source);
    if (!text) {
        return ConversionStatus::MakeInvalidCharValForCast();
    }
    IntervalValue parsed;
    if (OwnedPtr<ConversionStatus> refused = ParseIntervalText(TrimBlanks(*text), *kind, parsed)) {
        return refused;
    }
    // The text's fraction is in nanoseconds whatever its number of digits.
    const IntervalFit fit =
        FitAmount(AmountOf(parsed, 9), *kind, LeadingPrecision(target), SecondsPrecision(target));
    // Tested before the losses below, so an overflowing leading field decides the status even when
    // finer units would be dropped too.
    if (fit.leading_overflow) {
        return SignedIntervalFieldOverflow(parsed.negative);
    }
    OwnedPtr<ConversionStatus> status;
    if (fit.dropped) {
        if constexpr (!kIntoC) {
            return ConversionStatus::MakeIntervalFieldOverflow(RangeDirection::kNotApplicable);
        }
        status = SignedFractionalTrunc(parsed.negative);
    } else if (fit.fraction_cut) {
        // With a seconds precision of 2, a fraction of .239 is stored as .23 with this status.
        status = SignedFractionalTrunc(parsed.negative);
    }
    // A failed store returns its own status in place of the truncation.
    if (OwnedPtr<ConversionStatus> refused = StoreInterval(target, fit.value)) {
        return refused;
    }
    return status;
}

}  // namespace

// The direction is unused: the target's type alone selects the rules, so text from C and from SQL
// is treated alike.
template <ConverterDirection, class Source, class Target>
OwnedPtr<ConversionStatus> CharToIntervalCvt::Run(const Source& source, Target& target) {
    return TextToInterval(source, target);
}

TAVRIN_INSTANTIATE_THREE_WAY(CharToIntervalCvt)

}  // namespace Tavrin::TypedDataWrapper
