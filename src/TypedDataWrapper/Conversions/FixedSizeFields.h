#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

// Reading and writing the fixed-size values (dates, times, timestamps, intervals) of the
// conversions, with the lengths that go with them.
namespace Tavrin::TypedDataWrapper {

/// The type id of either holder.
inline TDWType TypeIdOf(const SqlData& holder) { return holder.GetMetadata().GetTDWType(); }
inline TDWType TypeIdOf(const SqlCData& holder) { return holder.GetTDWType(); }

/// The value of a fixed-size source, copied out so that its alignment does not matter.
template <class T>
T LoadFixedSize(const SqlData& source) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    if (const std::byte* bytes = source.GetBuffer(); bytes != nullptr) {
        std::memcpy(&value, bytes, sizeof(T));
    }
    return value;
}

template <class T>
T LoadFixedSize(const SqlCData& source) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value{};
    if (const std::byte* bytes = source.GetValue(); bytes != nullptr) {
        std::memcpy(&value, bytes, sizeof(T));
    }
    return value;
}

/// Writes the value and sets the data length to its size.
template <class T>
void StoreFixedSize(SqlData& target, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    target.SetDataLength(sizeof(T));
    if (std::byte* bytes = target.GetBuffer(); bytes != nullptr) {
        std::memcpy(bytes, &value, sizeof(T));
    }
}

/// Sets the data length to the value's size and writes it when the C buffer holds it; a buffer
/// that is missing or smaller gives NumericValOutOfRange (no direction) and is left unwritten.
template <class T>
[[nodiscard]] OwnedPtr<ConversionStatus> StoreFixedSize(SqlCData& target, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    target.SetDataLength(static_cast<std::int32_t>(sizeof(T)));
    std::byte* bytes = target.GetValue();
    if (bytes == nullptr || target.GetCapacity() < sizeof(T)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    std::memcpy(bytes, &value, sizeof(T));
    return nullptr;
}

/// A fractional-second precision as the metadata holds it, kept within 0..9.
inline int FractionPrecision(std::int32_t precision) { return std::clamp<std::int32_t>(precision, 0, 9); }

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
