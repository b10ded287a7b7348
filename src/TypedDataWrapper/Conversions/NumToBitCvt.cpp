/*
 * Sorts an exact numeric for a bit target by comparisons alone: the two range checks come first,
 * then the two exact values, so that only fractions are left for the final cut.
 */
#include "TypedDataWrapper/Conversions/NumToBitCvt.h"

namespace Tavrin::TypedDataWrapper {

FixedResult<std::uint8_t> ExactNumericToBit(const TDWExactNumericType& value) {
    static const TDWExactNumericType kZero("0", true);
    static const TDWExactNumericType kOne("1", true);
    static const TDWExactNumericType kTwo("2", true);
    if (kZero.IsGreater(value)) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kBelowMinimum)};
    }
    // The limit is 2 and not 1, because 1.5 must pass here to be cut to 1 below.
    if (kTwo.IsLessOrEqual(value)) {
        return {std::nullopt, ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kAboveMaximum)};
    }
    if (value.IsEqual(kZero) || value.IsEqual(kOne)) {
        return {value.IsEqual(kOne) ? std::uint8_t{1} : std::uint8_t{0}, nullptr};
    }
    // For example, 0.5 gives 0 with kNegative, and 1.5 gives 1 with kNonNegative.
    const bool above_one = value.IsGreater(kOne);
    return {static_cast<std::uint8_t>(above_one ? 1 : 0),
            ConversionStatus::MakeFractionalTrunc(above_one ? TruncationDirection::kNonNegative
                                                            : TruncationDirection::kNegative)};
}

}  // namespace Tavrin::TypedDataWrapper
