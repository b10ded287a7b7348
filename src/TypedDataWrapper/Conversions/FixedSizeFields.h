#pragma once

#include <algorithm>
#include <array>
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

/// 10^0 to 10^19, every power of ten an unsigned 64-bit value holds.
inline constexpr std::array<std::uint64_t, 20> PowersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& entry : powers) {
        entry = power;
        power *= 10;
    }
    return powers;
}();

/// 10^exponent for exponents 0 to 19 (a larger exponent is taken as 19, a negative one as 0).
inline std::uint64_t GetPowerOfTen64(int exponent) {
    return PowersOfTen[static_cast<std::size_t>(std::clamp(exponent, 0, 19))];
}

/// Whether a nanosecond fraction has non-zero digits beyond the precision.
inline bool HasDigitsBeyond(std::uint32_t fraction, int precision) {
    return fraction % GetPowerOfTen64(9 - precision) != 0;
}

/// Drops the digits of a nanosecond fraction beyond the precision (never rounding); returns
/// FractionalTrunc when one of them was not 0.
[[nodiscard]] inline OwnedPtr<ConversionStatus> CutFraction(std::uint32_t& fraction, int precision) {
    const auto dropped = static_cast<std::uint32_t>(fraction % GetPowerOfTen64(9 - precision));
    if (dropped == 0) {
        return nullptr;
    }
    fraction -= dropped;
    return ConversionStatus::MakeFractionalTrunc(TruncationDirection::kNonNegative);
}

}  // namespace Tavrin::TypedDataWrapper
