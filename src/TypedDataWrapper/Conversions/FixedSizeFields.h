#pragma once

#include <algorithm>
#include <cstdint>

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

// The type id of a holder and the fractional seconds of the date, time, timestamp and interval
// conversions. Their values are read and written through FixedValue.h.
namespace Tavrin::TypedDataWrapper {

/// The type id of either holder.
inline TDWType TypeIdOf(const SqlData& holder) { return holder.GetMetadata().GetTDWType(); }
inline TDWType TypeIdOf(const SqlCData& holder) { return holder.GetTDWType(); }

/// A fractional-second precision as the metadata holds it, kept within 0..9.
inline int FractionPrecision(std::int32_t precision) { return std::clamp<std::int32_t>(precision, 0, 9); }

/// The fractional-second precision of a holder's type, kept within 0..9.
template <class Holder>
int FractionPrecisionOf(const Holder& holder) {
    return FractionPrecision(holder.GetMetadata().GetPrecision());
}

/// 10^exponent for exponents 0 to 19.
inline std::uint64_t PowerOfTen(int exponent) {
    std::uint64_t power = 1;
    for (int i = 0; i < exponent; ++i) {
        power *= 10;
    }
    return power;
}

/// Whether a nanosecond fraction has non-zero digits beyond the precision.
inline bool HasDigitsBeyond(std::uint32_t fraction, int precision) {
    return fraction % PowerOfTen(9 - precision) != 0;
}

/// Drops the digits of a nanosecond fraction beyond the precision (never rounding); returns
/// FractionalTrunc when one of them was not 0.
[[nodiscard]] inline OwnedPtr<ConversionStatus> CutFraction(std::uint32_t& fraction, int precision) {
    const auto dropped = static_cast<std::uint32_t>(fraction % PowerOfTen(9 - precision));
    if (dropped == 0) {
        return nullptr;
    }
    fraction -= dropped;
    return ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative);
}

}  // namespace Tavrin::TypedDataWrapper
