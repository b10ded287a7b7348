#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "TypedDataWrapper/ConversionStatus.h"
#include "TypedDataWrapper/Conversions/ConverterFrame.h"
#include "TypedDataWrapper/OwnedPtr.h"
#include "TypedDataWrapper/SqlCData.h"
#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {

// Fixed-size values in either holder: an SQL value holds them inline behind GetBuffer, a C buffer
// at its buffer plus offset. The C buffer belongs to the caller, so every access to it is bounded
// by its capacity.

inline void SetValueLength(SqlData& target, std::uint32_t length) { target.SetDataLength(length); }
inline void SetValueLength(SqlCData& target, std::uint32_t length) {
    target.SetDataLength(static_cast<std::int32_t>(length));
}

/// The bytes a holder's value may occupy: an SQL value's buffer and length, a C buffer's value
/// address and capacity (null and 0 without a buffer).
inline std::span<std::byte> ValueRoom(SqlData& holder) {
    std::byte* bytes = holder.GetBuffer();
    return bytes == nullptr ? std::span<std::byte>() : std::span<std::byte>(bytes, holder.GetLength());
}
inline std::span<std::byte> ValueRoom(const SqlCData& holder) {
    std::byte* bytes = holder.GetValue();
    return bytes == nullptr ? std::span<std::byte>() : std::span<std::byte>(bytes, holder.GetCapacity());
}
inline std::span<const std::byte> ValueRoom(const SqlData& holder) {
    const std::byte* bytes = holder.GetBuffer();
    return bytes == nullptr ? std::span<const std::byte>()
                            : std::span<const std::byte>(bytes, holder.GetLength());
}

/// False when the holder has no room for a T (a C buffer that is missing or too small).
template <class T, class Holder>
[[nodiscard]] bool ReadFixed(const Holder& source, T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const std::span<const std::byte> room = ValueRoom(source);
    if (room.size() < sizeof(T)) {
        return false;
    }
    std::memcpy(&value, room.data(), sizeof(T));
    return true;
}

/// Writes value, or nothing and false when the holder has no room for it.
template <class T, class Holder>
[[nodiscard]] bool WriteFixed(Holder& target, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    const std::span<std::byte> room = ValueRoom(target);
    if (room.size() < sizeof(T)) {
        return false;
    }
    std::memcpy(room.data(), &value, sizeof(T));
    return true;
}

/// The opening of a conversion that reads a fixed-size value of type T: a null source passes (the
/// conversion is over with no status), and a source without room for a T is over with
/// NumericValOutOfRange 2. Otherwise the value, with status empty.
template <class T, class Source, class Target>
std::optional<T> OpenFixedSource(const Source& source, Target& target, OwnedPtr<ConversionStatus>& status) {
    if (PassNullSource(source, target)) {
        return std::nullopt;
    }
    T value{};
    if (!ReadFixed(source, value)) {
        status = ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
        return std::nullopt;
    }
    return value;
}

/// What a fixed-size rule made of one value: the value to write, if any, and its status. A rule
/// that refuses a value leaves value empty, so the target keeps what it held.
template <class To>
struct FixedResult {
    std::optional<To> value;
    OwnedPtr<ConversionStatus> status;
};

/// The frame of the fixed-size conversions: a null source passes, the target's data length is set
/// to the width of To (also when a status follows), the source value of type From is read and
/// mapped by rule, and the result written. A holder without room for its value gives
/// NumericValOutOfRange with direction 2 and nothing is written.
template <class From, class To, class Source, class Target, class Rule>
OwnedPtr<ConversionStatus> ConvertFixedValue(const Source& source, Target& target, Rule rule) {
    if (PassNullSource(source, target)) {
        return nullptr;
    }
    SetValueLength(target, sizeof(To));
    From value{};
    if (!ReadFixed(source, value)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    FixedResult<To> result = rule(value);
    if (result.value.has_value() && !WriteFixed(target, *result.value)) {
        return ConversionStatus::MakeNumericValOutOfRange(RangeDirection::kNotApplicable);
    }
    return std::move(result.status);
}

}  // namespace Tavrin::TypedDataWrapper
