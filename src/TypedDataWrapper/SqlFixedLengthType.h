#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "TypedDataWrapper/SqlData.h"

namespace Tavrin::TypedDataWrapper {

/// A value stored inline, directly after the common fields: numbers, dates, times, timestamps,
/// intervals, GUIDs and exact numerics. Its length is the size of the value type and never
/// changes; SetLength does nothing and AttachBuffer throws as the base does.
template <class T, std::size_t kAlignment = alignof(T)>
class SqlFixedLengthType final : public SqlData {
public:
    static_assert(kAlignment >= alignof(T));

    explicit SqlFixedLengthType(const SqlTypeMetadata& metadata)
        : SqlData(metadata, static_cast<std::uint32_t>(sizeof(T))) {}

    /// The inline value, read and written as its own type.
    T& GetValue() { return value_; }
    const T& GetValue() const { return value_; }

protected:
    // SqlData
    std::byte* BufferAddress() const override {
        return reinterpret_cast<std::byte*>(const_cast<T*>(&value_));
    }

private:
    // The value initialiser gives every type its documented starting value (zero, 1900-01-01).
    alignas(kAlignment) T value_{};
};

/// The same with the value on an 8-byte boundary, for 64-bit integers and doubles that callers
/// read in place.
template <class T>
using SqlAlignedFixedLengthType = SqlFixedLengthType<T, 8>;

}  // namespace Tavrin::TypedDataWrapper
